// The encoder, through the real decoder.

#include "testbed/encoder/encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

#include "testbed/encoder/canvas.h"
#include "testbed/encoder/desktop.h"
#include "testbed/replay/decoder_rig.h"

namespace zarko::testbed {
namespace {

// Calls colour_at once for each pixel, row by row from the left. Callers whose colour comes from a
// running generator need that order to get the same picture each time.
picture drawn(uint32_t width, uint32_t height,
              const std::function<uint32_t(uint32_t x, uint32_t y)>& colour_at) {
  picture image = picture::filled(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) image.at(x, y) = colour_at(x, y);
  }
  return image;
}

// The seed is the width alone, so two calls with the same arguments give the same picture;
// every_size_ends_exact draws its picture a second time to compare with. The mask bits limits the
// colours: 0x800000 leaves two, 0x010203 leaves sixteen.
picture noise(uint32_t width, uint32_t height, uint32_t bits = 0xFFFFFF) {
  std::mt19937 random{width};
  return drawn(width, height, [&](uint32_t, uint32_t) { return random() & bits; });
}

// Each colour coding that a session may negotiate, with what the trace calls it.
struct named_coding {
  const char* name;
  encoder_options options;
};
// The prefilter is tried only on top of lossless colours; the empty options are the encoder's
// defaults.
const std::array<named_coding, 3> colour_codings{{
    {"palette colours", {}},
    {"compressed colours", {.lossless_colours = true}},
    {"prefiltered colours", {.lossless_colours = true, .colour_prefilter = true}},
}};

class encoder_test : public ::testing::Test {
 protected:
  // Replaces both the rig and the encoder, so one test can go through many pictures and options
  // without state from the last. The decoder is enabled with the same size and options as the
  // encoder gets.
  void start(const picture& image, const encoder_options& options = {}, bool sse2 = true) {
    rig.emplace(rig_options{.sse2 = sse2});
    ASSERT_EQ(rig->enable(encoder_setup(image.width, image.height, options)), ZUVO_SUCCESS);
    coder.emplace(image, options);
  }

  bool decode(const encoded_slice& slice) {
    rig->push(to_packets(slice));
    return rig->finish().at(0).status == ZUVO_IMG_DECODER_STATUS_OK;
  }

  // Sends up to the frame's last slice, or until the encoder has nothing more. An empty result
  // therefore means that nothing was left to send, which callers use to end their loops.
  std::vector<encoded_slice> send_frame() {
    std::vector<encoded_slice> sent;
    while (const auto slice = coder->next_slice()) {
      EXPECT_TRUE(decode(*slice));
      sent.push_back(*slice);
      if (slice->is_last_slice) break;
    }
    return sent;
  }

  // Sends frames until the encoder calls itself finished. A frame without slices before then fails
  // the test, where the loop would otherwise never end. After that the encoder must stay silent
  // and the decoded frame must match in each pixel.
  void expect_ends_as(const picture& image) {
    while (!coder->finished()) ASSERT_FALSE(send_frame().empty());
    EXPECT_FALSE(coder->next_slice());
    EXPECT_EQ(first_difference(rig->frame, image), std::nullopt);
  }

  void expect_desktop_improves(const encoder_options& options);

  std::optional<decoder_rig> rig;
  std::optional<encoder> coder;
};

TEST_F(encoder_test, the_desktop_comes_coarse_with_exact_text_and_each_frame_improves_it) {
  for (const auto& [name, options] : colour_codings) {
    SCOPED_TRACE(name);
    expect_desktop_improves(options);
  }
}

void encoder_test::expect_desktop_improves(const encoder_options& options) {
  const picture desktop = draw_desktop(640, 400);
  start(desktop, options);
  send_frame();
  const auto text_of = [](const picture& image) { return crop(image, 64, 128, 352, 128); };
  EXPECT_EQ(first_difference(text_of(rig->frame), text_of(desktop)), std::nullopt);

  // The upper bound matters as much as the lower: a first frame that was already nearly exact
  // would leave the later ones nothing to improve.
  double quality = psnr(rig->frame, desktop);
  EXPECT_GT(quality, 30);
  EXPECT_LT(quality, 50);
  size_t frames = 1;
  // The condition itself sends the next frame. The count starts at 1 for the frame sent above, and
  // the empty call that ends the loop is not counted, so 4 means the first frame and three
  // improvements.
  for (; !send_frame().empty(); ++frames) {
    EXPECT_GT(psnr(rig->frame, desktop), quality);
    quality = psnr(rig->frame, desktop);
  }
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(rig->repaints.size(), frames);
  expect_ends_as(desktop);
}

TEST_F(encoder_test, every_size_ends_exact) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes{{1, 1},    {2, 3},    {15, 15}, {17, 9},
                                                         {24, 40},  {33, 65},  {257, 7}, {4096, 17},
                                                         {3, 4096}, {95, 127}, {46, 78}};
  for (const auto& [width, height] : sizes) {
    for (const uint32_t bits : {0xFFFFFFu, 0x1F0F3Fu, 0x800000u, 0x010203u}) {
      for (const auto& [name, options] : colour_codings) {
        SCOPED_TRACE(testing::Message()
                     << width << " x " << height << ", bits " << bits << ", " << name);
        start(noise(width, height, bits), options);
        expect_ends_as(noise(width, height, bits));
      }
    }
  }
}

TEST_F(encoder_test, harsh_patterns_end_exact_from_any_quality_on_both_processor_variants) {
  // Each macroblock has checks of its own size, in two nearly saturated colours.
  std::mt19937 random;
  // Spreads the low three bits of n over the three colour bytes, each 0 or 0xFF: n = 5 gives
  // 0xFF00FF.
  const auto saturated = [](uint32_t n) {
    return (n & 1) * 0xFF + (n & 2) * 0x7F80 + (n & 4) * 0x3FC000;
  };
  const picture checks = drawn(250, 123, [&](uint32_t x, uint32_t y) {
    // One value for the whole macroblock, which sets its check size and colours. At x = 20, y = 40
    // it is 1 * 7 + 2 * 13 = 33, so the checks are 4 wide and 6 high, in 0x0000FF and 0xFF0000.
    const uint32_t kind = x / 16 * 7 + y / 16 * 13;
    const bool other = (x / (1 + kind % 5) + y / (1 + kind % 7)) & 1;
    // The noise flips only the low two bits of each byte, so 0xFF stays at 0xFC or above and 0 at
    // 3 or below.
    return saturated(other ? kind : kind / 8) ^ (random() & 0x030303);
  });
  for (const int quality : {5, 8, 14, 15}) {
    for (const bool sse2 : {false, true}) {
      start(checks, {.first_quality = quality}, sse2);
      expect_ends_as(checks);
    }
  }
}

TEST_F(encoder_test, flat_blocks_in_any_arrangement_are_exact_in_one_frame) {
  for (const uint32_t colours : {0x010100u, 0x0F0101u}) {
    // One pixel here becomes one macroblock below: 40 * 16 = 640 and 12 * 16 = 192. The masks
    // allow 4 and 64 colours.
    const picture blocks = noise(40, 12, colours);
    const picture image =
        drawn(640, 192, [&](uint32_t x, uint32_t y) { return blocks.at(x / 16, y / 16); });
    start(image);
    send_frame();
    EXPECT_TRUE(coder->finished());
    expect_ends_as(image);
  }
}

// As where window frames meet under text: no colour fills a third of a macroblock, but three fill
// most of it.
// In a lossless slice, the colours are compressed bytes, and text is placed row after row.
TEST_F(encoder_test, text_over_several_flat_colours_is_exact_in_one_frame) {
  std::mt19937 random;
  // Four fifths of the pixels are flat: the first colour has 5 of 16 columns, about 25% of all
  // pixels, and the other two about 27.5% each.
  const picture image = drawn(160, 80, [&](uint32_t x, uint32_t y) {
    if (random() % 5 == 0) return static_cast<uint32_t>(random() & 0xFFFFFF);
    return x % 16 < 5 ? 0x2E3440u : y % 16 < 8 ? 0xFFFFFFu : 0x3B4252u;
  });
  for (const auto& [name, options] : colour_codings) {
    SCOPED_TRACE(name);
    start(image, options);
    send_frame();
    EXPECT_TRUE(coder->finished());
    expect_ends_as(image);
  }
}

TEST_F(encoder_test, a_noisy_strip_is_split_to_the_size_asked_for) {
  const picture image = noise(2048, 64);
  // A limit of 1 is less than any useful slice, so it tests the smallest pieces that the encoder
  // will cut.
  for (const size_t limit : {size_t{1}, encoder_options{}.slice_bytes}) {
    start(image, {.first_quality = 15, .slice_bytes = limit});
    const auto slices = send_frame();
    EXPECT_GT(slices.size(), 2u);
    for (const auto& slice : slices) EXPECT_LE(slice.bytes.size(), limit + max_slice_overshoot);
    expect_ends_as(image);
  }
}

TEST_F(encoder_test, only_what_changes_is_sent_again) {
  picture image = draw_desktop(320, 256);
  start(image);
  // The picture must be exact first, or the improvements still due would be sent along with the
  // change.
  expect_ends_as(image);
  image.at(5, 70) ^= 0xFF;
  image.at(200, 70) ^= 0xFF;
  coder->set_picture(image);
  const auto slices = send_frame();
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].fsp, 1);
  // Both pixels lie in row 70, so only the strip of rows 64 to 127 is repainted, up to column 224,
  // which takes in column 200.
  EXPECT_EQ(rig->repaints.back(), (decoder_rig::rectangle{0, 64, 224, 64}));
  expect_ends_as(image);
}

// Long enough for the strips' version ids to wrap.
TEST_F(encoder_test, changes_and_losses_in_the_middle_of_a_build_heal) {
  picture image = draw_desktop(200, 100);
  const picture photo = noise(200, 100, 0x3F3F3F);
  start(image, {.slice_bytes = 300});
  std::mt19937 random;
  const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
  for (int round = 0; round < 900; ++round) {
    if (below(4) == 0) {
      fill_box(image, {below(200), below(100), below(40), below(40)}, random() & 0xFFFFFF, 5);
      // 3000 pixels are 15 whole rows of 200. They start at row 79 at the latest and so end within
      // the 100 rows.
      std::copy_n(photo.pixels.begin(), 3000, &image.at(0, below(80)));
      coder->set_picture(image);
    }
    const auto slice = coder->next_slice();
    if (slice && below(30) == 0) {
      // A lost slice never reaches the decoder; only the encoder is told. Each slice sent
      // afterwards must still decode, so none may build on the lost one.
      coder->slice_lost(*slice);
    } else if (slice) {
      ASSERT_TRUE(decode(*slice));
    }
  }
  expect_ends_as(image);
}

TEST_F(encoder_test, the_slices_that_a_loss_drags_down_restart_the_strip_once) {
  const picture image = noise(128, 64, 0x3F3F3F);
  start(image, {.slice_bytes = 1});
  send_frame();
  const encoded_slice lost = *coder->next_slice();
  // Taken before the encoder hears of the loss, so it builds on the slice that the decoder never
  // got, and is refused.
  const encoded_slice refused = *coder->next_slice();
  EXPECT_FALSE(decode(refused));
  coder->slice_lost(lost);
  expect_ends_as(image);
  // This report comes late, when the strip has already been sent again and is exact. It must not
  // start the strip once more.
  coder->slice_lost(refused);
  EXPECT_TRUE(coder->finished());
}

TEST(encoder_packets, carry_the_whole_media_context) {
  const encoded_slice slice{
      {.display = 2, .fsp = 5, .f_seq_id = 0x77, .frame = 9, .is_last_slice = true}, {1, 2, 3}};
  // Three bytes at two for each packet make packets of 2 and 1. The fields have different values,
  // so that one in the wrong place changes the tag.
  const coded_slice packets = to_packets(
      slice, {.slice_id = 0xAB, .subsession_id = 3, .ack_request = true, .payload_bytes = 2});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].tag, 0x03ABC9'77850000u);
  // Differs from the first tag by 0x8001: the packet's number, 1, and a bit that the first packet
  // lacks.
  EXPECT_EQ(packets[1].tag, 0x03ABC9'77858001u);
  EXPECT_EQ(packets[1].payload, std::vector<uint8_t>{3});
}

}  // namespace
}  // namespace zarko::testbed
