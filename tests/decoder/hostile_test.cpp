// Whatever a server sends ends with a status, gives its descriptors back, and leaves the decoder
// fit for the next slice.

#include <climits>
#include <random>

#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

using namespace testbed;
using testing::ElementsAre;

// Differs from the 0 that good slices carry, so a result left over from one cannot pass for the
// bad slice's.
constexpr uint8_t bad_slice_id = 77;

struct bad_slice {
  // Shown in the trace when a case fails.
  const char* what;
  coded_slice packets;
  // The display that the result must name, which for hand-built tags has to agree with bits 22 and
  // up.
  uint8_t display = 0;
};

// Hands a slice with no quadrants to the callable, then packs whatever that left; the return
// converts it to packets.
template <typename Spoil>
coded_slice spoilt(Spoil spoil) {
  handmade_slice slice{.slice_id = bad_slice_id};
  spoil(slice);
  return slice;
}

// A lossless slice that needs one colour, and has these bytes for the prefilter.
coded_slice lossless_text(std::string_view digits, bool restart = true) {
  return spoilt([digits, restart](handmade_slice& s) {
    // Without a restart, the bytes continue the lossless stream of the slice before.
    s.flags = slice_flag_lossless | (restart ? slice_flag_reset_lossless : 0);
    // text() supplies the position, block flags and mask. Its spelt-out colour is dropped, so the
    // colour has to come from the bytes appended next.
    s.text(0, 0, 0).streams[stream_colours].clear();
    for (const uint8_t byte : hex(digits)) s.streams[stream_colours] += bits(byte, 8);
  });
}

// The trailer is raw chunks behind the well-formed ones. In "c001 00", c001 is 110 and then 13
// bits of length, so stream 6 with one bit, followed by its data byte.
coded_slice with_trailer(std::string_view digits, int count) {
  return spoilt([&](handmade_slice& s) { s.trailer = hex(repeated(digits, count)); });
}

std::vector<bad_slice> bad_slices() {
  // The hand-built packets need the id where the slice conversion puts it, or the result could not
  // be matched to them.
  const uint64_t tag = uint64_t{bad_slice_id} << 40;
  const uint64_t with_preamble = tag | 1ull << 52;
  // The cases count on the 70 by 64 display that the test enables. Its width rounds up to 80, five
  // blocks of 16, so a slice 81 wide has one column too many, and strip 1 lies below the single
  // strip of 64 rows. The counts are one past what is accepted: the test first shows that 4000
  // extra chunks decode.
  return {
      {"a disabled display", spoilt([](auto& s) { s.display = 2; }), 2},
      {"a strip past the last", spoilt([](auto& s) { s.fsp = 1; })},
      {"a column too many", spoilt([](auto& s) { s.width = 81; })},
      {"the widest width", spoilt([](auto& s) { s.width = 8191; })},
      {"an empty packet", {{tag | 3 << 22, {}}}, 3},
      {"no stream 0", {{tag, hex("2008 ff")}}},
      {"a short header", {{tag, hex("0010 0100")}}},
      {"a short preamble", {{with_preamble, hex("02 0000000000 00")}}},
      {"an empty packet in a preamble",
       {{with_preamble, hex("01 00")}, {with_preamble, {}}, {with_preamble, bytes(100)}}},
      {"too many chunks", with_trailer("c001 00", 4001)},
      {"too many marks", with_trailer("5001 00", 301)},
      {"too many segment ends", with_trailer("3000 0000", 301)},
      {"a tile target outside", spoilt([](auto& s) { s.preamble = hex("01 06 00000000 00"); })},
      {"a pair target outside",
       spoilt([](auto& s) { s.preamble = hex("00 01 ff 00 00000000 00000000"); })},
      {"missing flags", spoilt([](auto& s) { s.quadrant(0, 0, "1"); })},
      {"palette index 15",
       spoilt([](auto& s) { s.text(0, 0, 0).streams[stream_colours] = "00001 0000"; })},
      {"level index 15", spoilt([](auto& s) {
         // The code 00001 0000 is exp-Golomb for 16 - 1 = 15. The 18 zeros spell out the other two
         // levels, 9 digits each as in new_colour(), so the slice fails on the index and not for
         // want of bits.
         s.text(0, 0, 0).streams[stream_colours] = "011 1 00001 0000" + repeated("0", 18);
       })},
      {"background index 62", spoilt([](auto& s) {
         // The longest exp-Golomb prefix: five zeros stand for 31, and 11111 adds 31, which makes
         // 62.
         s.quadrant(0, 0, "1 0 1 0 0 0 0").streams[stream_colours] = "00000 11111";
         s.streams[stream_background] = "0" + repeated("1", 63) + "00";
       })},
      {"no lossless bytes", lossless_text("")},
      {"too few lossless bytes", lossless_text("aa 0102")},
      {"an unknown prefilter command", lossless_text("aa 010203 aa 25")},
      {"prefilter entry 256", lossless_text("aa 010203 aa 14 02 ff 01 02")},
  };
}

void expect_good_slice_decodes(decoder_rig& rig, uint32_t colour) {
  // The hash makes the slice the last of its frame, and matches because the default id is 1 and
  // the display has a single strip.
  handmade_slice good{.width = 16, .height = 16, .hash = frame_hash({1})};
  EXPECT_EQ(decode(rig, good.text(0, 0, colour)).status, ZUVO_IMG_DECODER_STATUS_OK);
  // The last pixel of the one 8 by 8 quadrant that is coded. Callers pass a colour that the frame
  // does not already hold, so an old picture cannot pass.
  EXPECT_EQ(rig.frame.at(7, 7), colour);
  EXPECT_TRUE(zuvo_desc_all_free());
}

TEST(hostile, malformed_slices_fail_under_their_own_id) {
  for (const uint32_t threads : {1, 8}) {
    decoder_rig rig{{.threads = threads}};
    enable_step setup = plain_setup(70, 64);
    // The lossless cases are written for the prefilter and would mean something else without it.
    setup.parameters.colour_prefilter = true;
    ASSERT_OK(rig.enable(setup));
    // These two must decode, which shows that the cases below fail for their own reason and not
    // for the way they are built.
    ASSERT_EQ(decode(rig, lossless_text("aa 010203")).status, ZUVO_IMG_DECODER_STATUS_OK);
    ASSERT_EQ(decode(rig, with_trailer("c001 00", 4000)).status, ZUVO_IMG_DECODER_STATUS_OK);

    uint32_t colour = 0;
    for (const bad_slice& bad : bad_slices()) {
      SCOPED_TRACE(bad.what);
      // Drops the id of the good slice before, so the check below sees exactly one release, that
      // of the bad slice.
      rig.consumed_ids.clear();
      const auto result = decode(rig, bad.packets);
      EXPECT_EQ(result.status, ZUVO_IMG_DECODER_STATUS_BAD_DECODE);
      EXPECT_EQ(result.slice_id, bad_slice_id);
      EXPECT_EQ(result.display, bad.display);
      EXPECT_THAT(rig.consumed_ids, ElementsAre(bad_slice_id));
      EXPECT_TRUE(zuvo_desc_all_free());
      expect_good_slice_decodes(rig, ++colour);
    }
  }
}

// Once its lossless stream has gone wrong, a strip decodes nothing more until the server restarts
// the stream, even where the bytes that it needs came out before the error.
TEST(hostile, a_broken_lossless_stream_is_not_acknowledged) {
  struct broken_stream {
    const char* what;
    bool zlib;
    std::string good;   // a piece that gives the slice its colour
    std::string bad;    // one that gives it too, and then goes wrong
    std::string after;  // what follows the good piece in the same stream
  };
  // A zlib header, then a stored block: 00, length 3 as 0300, its complement fcff, and three
  // bytes. The last 00 opens the empty block that ends a piece, whose 0000 ffff is left out. With
  // ff in its place the next block has the reserved type 3, so inflating fails after the colour is
  // already out.
  const std::string stored_block = "789c 00 0300 fcff 102030 00";
  const std::vector<broken_stream> cases{
      {"zlib", true, stored_block, "789c 00 0300 fcff 102030 ff", "00 0300 fcff 405060 00"},
      {"zlib at once", true, stored_block, "789c ff ffffffff", "00 0300 fcff 405060 00"},
      {"prefilter", false, "aa 010203", "aa 010203 aa 25", "040506"},
      {"prefilter entry 256", false, "aa 010203", "aa 010203 aa 14 02 ff 01 02", "040506"},
  };
  for (const broken_stream& stream : cases) {
    SCOPED_TRACE(stream.what);
    decoder_rig rig;
    enable_step setup = plain_setup(64, 64);
    // Each case runs one stage alone, either zlib or the prefilter.
    setup.parameters.colour_uncompressed = !stream.zlib;
    setup.parameters.colour_prefilter = !stream.zlib;
    ASSERT_OK(rig.enable(setup));
    EXPECT_EQ(decode(rig, lossless_text(stream.good)).status, ZUVO_IMG_DECODER_STATUS_OK);
    // Shows that this continuation is valid after a good piece, so its failure below is due to the
    // broken stream.
    EXPECT_EQ(decode(rig, lossless_text(stream.after, false)).status, ZUVO_IMG_DECODER_STATUS_OK);

    EXPECT_EQ(decode(rig, lossless_text(stream.bad)).status, ZUVO_IMG_DECODER_STATUS_BAD_DECODE);
    EXPECT_EQ(decode(rig, lossless_text(stream.after, false)).status,
              ZUVO_IMG_DECODER_STATUS_BAD_DECODE);
    // This piece carries the restart flag, which is what makes the strip decode again.
    EXPECT_EQ(decode(rig, lossless_text(stream.good)).status, ZUVO_IMG_DECODER_STATUS_OK);
    EXPECT_TRUE(zuvo_desc_all_free());
  }
}

TEST(hostile, impossible_layouts_fail_the_enable) {
  using display = sZUVO_IMG_DECODER_LAYOUT::display;
  // A far edge may lie at 65535 at most: 65472 + 64 is one too many. The sixth value is the
  // rotation; turned, the 64 by 16 display is 64 high and passes the limit, where unturned it
  // would end at 65488. The INT_MAX and INT_MIN positions would overflow or go negative in plain
  // int sums. The last one makes 32768 by 16384 pixels of 4 bytes.
  const std::vector<display> second_displays{
      {true, 0, 64},
      {true, 64, 0},
      {true, 4097, 64},
      {true, 64, 65535},
      {true, 64, 64, 65472, 0},
      {true, 64, 16, 0, 65472, 1},
      {true, 64, 64, INT_MAX, 0},
      {true, 64, 64, 0, INT_MIN},
      {true, 64, 64, 32704, 16320},  // exactly 2 GiB
  };
  decoder_rig rig;
  for (const display& second : second_displays) {
    SCOPED_TRACE(&second - second_displays.data());
    enable_step setup = plain_setup(64, 64);
    setup.layout.displays[1] = second;
    EXPECT_EQ(rig.enable(setup), ZUVO_ERR_INVALID_PARAM);
    // A failed enable must not leave the layout of the previous round in use.
    EXPECT_EQ(decode(rig, handmade_slice{}).status, ZUVO_IMG_DECODER_STATUS_BAD_DECODE);

    ASSERT_OK(rig.enable(plain_setup(64, 64)));
    expect_good_slice_decodes(rig, 0x123456);
  }

  enable_step widest = plain_setup(64, 16);
  // 65471 + 64 = 65535, one pixel less than the layout refused above.
  widest.layout.displays[1] = {true, 64, 16, 65471, 0};
  EXPECT_OK(rig.enable(widest));
  EXPECT_EQ(rig.layout.total_width, 65535);
}

TEST(hostile, a_refused_buffer_leaves_the_old_one_with_its_own_size) {
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(32, 32)));
  // Stays set to the end of the test, so both later layouts have to live with the 32 by 32 buffer.
  rig.refuse_frame_buffer = true;

  ASSERT_OK(rig.enable(plain_setup(64, 64)));
  EXPECT_EQ(decode(rig, handmade_slice{.hash = frame_hash({1})}.fill(0xFF)).status,
            ZUVO_IMG_DECODER_STATUS_OK);
  // The slice decodes, but the 64 by 64 picture does not fit the old buffer, so not a pixel of it
  // may be drawn.
  EXPECT_THAT(rig.frame.pixels, testing::Each(0u));
  sw_client_ipc_blank_displays();
  EXPECT_THAT(rig.repaints, ElementsAre(decoder_rig::rectangle{0, 0, 32, 32}));

  // A layout that fits is drawn, at the buffer's stride.
  ASSERT_OK(rig.enable(plain_setup(16, 16)));
  expect_good_slice_decodes(rig, 0xFF);
  // With a stride of 16 instead of 32, the second row of the picture would land here.
  EXPECT_EQ(rig.frame.at(16, 0), 0u);
}

void damage(coded_slice& slice, std::minstd_rand& random) {
  image_packet& packet = slice[random() % slice.size()];
  // An empty payload would make the modulo below divide by zero.
  if (packet.payload.empty()) return;
  const size_t anywhere = random() % packet.payload.size();
  // Half of the draws fall to the default, a single flipped bit; the other four kinds get an
  // eighth each.
  switch (random() % 8) {
    case 0: packet.payload.resize(anywhere); break;
    case 1:
      // Flips the same tag bit, from 16 to 52, in every packet, so the packets of the slice still
      // agree with each other.
      for (image_packet& each : slice) each.tag ^= 1ull << (16 + anywhere % 37);
      break;
    // Aims at the first 24 bytes. The remainder is never larger than the index itself, so it stays
    // inside the payload.
    case 2: packet.payload[anywhere % 24] ^= 1 << random() % 8; break;
    case 3: packet.payload[anywhere] = static_cast<uint8_t>(random()); break;
    default: packet.payload[anywhere] ^= 1 << random() % 8;
  }
}

// Damages about a third of the slices. Gives how many slices still decoded, and how many did not.
std::pair<int, int> play_damaged(const slice_stream_file& stream, uint32_t seed) {
  std::minstd_rand random{seed};
  // The seed alone fixes the run. Six seeds in a row cover both thread counts with and without
  // SSE2.
  decoder_rig rig{{.threads = seed % 2 ? 1u : 8u, .sse2 = seed % 3 != 0}};
  for (const stream_step& step : stream.steps) {
    if (const auto* recorded = std::get_if<enable_step>(&step.action)) {
      enable_step enable = *recorded;
      if (seed % 4 == 0) {
        // Any parameter block at all, with the debugging aids on.
        parameter_block block;
        // One draw has 31 bits at most; mixing two reaches the top bit as well.
        for (uint32_t& word : block.words) word = random() << 16 ^ random();
        for (uint8_t& shift : block.band_shift_table)
          shift = random() % 2 ? random() : random() % 16;
        unpack_parameter_block(block, enable.parameters);
        enable.parameters.show_cache_hits = enable.parameters.invert_lossy = true;
      }
      EXPECT_OK(rig.enable(enable));
    } else if (const auto* slice = std::get_if<slice_step>(&step.action)) {
      // A copy, since the same recorded stream is played again with other seeds.
      coded_slice packets = slice->packets;
      while (random() % 3 == 0) damage(packets, random);
      rig.push(packets);
    }
  }
  const slice_results results = rig.finish();
  // Damaged or not, each slice must be given back once.
  EXPECT_EQ(rig.consumed_ids.size(), results.size());
  EXPECT_TRUE(zuvo_desc_all_free());

  EXPECT_OK(rig.enable(plain_setup(64, 64)));
  expect_good_slice_decodes(rig, seed);
  const int decoded = std::ranges::count(results, ZUVO_IMG_DECODER_STATUS_OK,
                                         &sZUVO_IMG_DECODER_SLICE_RESULT::status);
  return {decoded, results.size() - decoded};
}

TEST(hostile, damaged_streams) {
  int decoded = 0;
  int failed = 0;
  uint32_t seed = 0;
  for (const auto& file : stream_files()) {
    const slice_stream_file stream = read_stream(file);
    // Six rounds, so that each file meets every pairing of thread count and SSE2.
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(file.filename().string() + ", seed " + std::to_string(++seed));
      const auto [good, bad] = play_damaged(stream, seed);
      decoded += good;
      failed += bad;
    }
  }
  // Otherwise the damage is too slight, or stops every slice at its header.
  EXPECT_GT(decoded, 500);
  EXPECT_GT(failed, 500);
}

}  // namespace
}  // namespace zarko::test
