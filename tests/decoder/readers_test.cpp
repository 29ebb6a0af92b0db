// The bit readers and byte-stream stages at their edges.

#include <deque>

#include "decoder/entropy/arith_decoder.h"
#include "decoder/entropy/lossless_res.h"
#include "decoder/stream/compression.h"
#include "decoder/stream/packet_queue.h"
#include "decoder/stream/prefilter.h"
#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

using decode_failure = sZUVO_IMG_DECODER_DECODE_ERROR_EXP;

// Each chunk has an allocation of exactly its size, so a sanitizer sees any load beyond it.
template <typename Fifo = cSW_CLIENT_FIFO>
struct filled : Fifo {
  filled(std::initializer_list<std::string> chunks) {
    for (const std::string& text : chunks) {
      if (text == "mark") {
        this->set_mark();
        continue;
      }
      // The length in bits, spaces left out; the bytes handed over may hold up to 7 bits more.
      const auto size = static_cast<uint32_t>(text.size() - std::ranges::count(text, ' '));
      // The padding must never be delivered.
      data.push_back(pack_bits(text + std::string((8 - size % 8) % 8, '1')));
      // The fifo is given a pointer into the stored bytes, so these must stay where they are until
      // it has been read.
      this->put_chunk(size, data.back().data());
    }
  }

  // A deque, because push_back leaves the elements already in it in place.
  std::deque<bytes> data;
};

TEST(fifo, joins_chunks_of_any_length_in_either_direction) {
  // 71 bits, longer than a 64-bit word; with the other chunks the total is 2 + 1 + 71 + 5 = 79.
  const std::string middle = "1" + repeated("0", 69) + "1";
  filled forward{"10", "0", middle, "00001"};
  EXPECT_EQ(forward.bits_available(), 79u);
  EXPECT_EQ(forward.read(4), 0b1001u);
  // 64 of the 69 zeros. The read of 0 bits in between must take nothing, or the next value would
  // shift.
  EXPECT_EQ(forward.read(32) | forward.read(0) | forward.read(32), 0u);
  EXPECT_EQ(forward.read(11), 0b00000'1'00001u);
  EXPECT_THROW(forward.read(1), decode_failure);

  filled<cSW_CLIENT_REVERSE_FIFO> reverse{"10", "0", middle, "00001"};
  // A run counts zeros and takes the one that ends it, unless the limit comes first. So 50 and 19
  // use up the 69 zeros and leave their closing one, which the next run reads as 0. The bits add
  // up to 1 + 3 + 50 + 19 + 1 + 5 = 79.
  for (const auto& [limit, run] : {std::pair{9, 0}, {9, 2}, {50, 50}, {19, 19}, {1, 0}, {5, 4}}) {
    EXPECT_EQ(reverse.read_run(limit), uint32_t(run));
  }
  EXPECT_THROW(reverse.read_run(1), decode_failure);
}

TEST(fifo, a_segment_goes_on_with_ones) {
  filled fifo{"000", "0", "mark", "0100" + repeated("0", 100), "mark", "001", "mark"};
  // Four bits are left before the mark; the other five are made up as ones and take nothing from
  // the next segment.
  EXPECT_EQ(fifo.read_in_segment(9), 0b0000'11111u);
  EXPECT_EQ(fifo.read_in_segment(32), 0xFFFFFFFFu);
  EXPECT_TRUE(fifo.skip_to_mark());
  EXPECT_EQ(fifo.read_in_segment(2), 1u);
  // Skips the 102 bits of the second segment that were not read.
  EXPECT_TRUE(fifo.skip_to_mark());
  EXPECT_EQ(fifo.read_in_segment(2), 0u);
  EXPECT_TRUE(fifo.skip_to_mark());
  EXPECT_FALSE(fifo.skip_to_mark());
  EXPECT_EQ(fifo.bits_available(), 0u);
  EXPECT_EQ(fifo.read_in_segment(9), 511u);
}

TEST(arith_decoder, a_segment_without_a_mark_restarts_at_the_next_bit) {
  // In state 63 a most probable symbol takes no bits, and a least probable one takes seven.
  filled fifo{"000000000", "111111100 0000000", "000000000"};
  cSW_CLIENT_ARITH_DECODER arith{fifo};
  // Each start takes nine bits. The first and third decisions need no more, and the second takes
  // seven further ones, 16 in all. The fourth finds the fifo empty, where the ones that follow a
  // segment's end give it a 1.
  for (const uint32_t bin : {0, 1, 0, 1}) {
    sZUVO_IMG_DECODER_ARITH_CTX context{63, false};
    EXPECT_EQ(arith.decode_decision(context), bin);
    EXPECT_EQ(context.state(), bin ? 38u : 63u);
    arith.finish();
  }
}

TEST(golomb, the_longest_prefixes) {
  filled fifo{"0000001 11", "00000", "001 10101010", "000000001 01", "000000000 10", "00000 11111"};
  // With parameter 2, six zeros give 6 * 4 + 3 = 27. Seven zeros announce eight plain bits, here
  // 0xAA, and after the two longer prefixes just the two low bits count.
  for (const uint32_t value : {27, 0xAA, 1, 2}) {
    EXPECT_EQ(cSW_CLIENT_GOLOMB::read_rice(2, fifo), value);
  }
  // Five zeros are the longest prefix and need no closing one: 31 + 31 = 62.
  EXPECT_EQ(cSW_CLIENT_GOLOMB::read_exp(fifo), 62u);
  EXPECT_EQ(map_signed(255), 128);
  EXPECT_EQ(map_signed(256), 128);
  EXPECT_EQ(map_signed(257), -128);
}

TEST(golomb, ever_larger_residuals_fail_before_the_parameter_runs_away) {
  adaptive_rice model;
  std::string largest_codes;
  while (model.parameter() <= max_rice_parameter) {
    // Six zeros, a one and all low bits set: 6 * 2^k + 2^k - 1, the same 7 * 2^k - 1 that the
    // model is updated with, so the two stay in step until the parameter passes its maximum.
    largest_codes += "0000001" + repeated("1", model.parameter());
    model.update(map_signed((7u << model.parameter()) - 1));
  }
  filled fifo{largest_codes + repeated("1", 1000)};
  const coding_parameters config;
  cSW_CLIENT_LOSSLESS_RES residuals{config, fifo};
  EXPECT_THROW(while (true) residuals.decode(0), decode_failure);
  // The extra ones are all still there, so the failure came before another code was read.
  EXPECT_EQ(fifo.bits_available(), 1000u);
}

TEST(prefilter, expands_commands_cut_anywhere) {
  const std::string longest = repeated("5a", 17);
  // The first byte of a stream names the escape, here aa; after that, aa 00 stands for a plain aa.
  // The second case defines 10 as 6162 and 11 as 6364, then uses both.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"aa 41 aa 00", "41aa"},
      {"aa aa 04 02 10 6162 11 6364 10 11", "61626364"},
      {"aa aa 15 02 20 7879 7a7b 21 aa 01 bb 21 aa", "7a7b21aa"},
      {"aa aa 13 01 ff" + longest + "ff", longest},
      {"aa aa 03 00 01 02 03 04 05", ""},  // a count of 0 never ends
  };
  for (const auto& [input, expected] : cases) {
    Prefilter prefilter;
    bytes output(20);
    size_t size = 0;
    // One byte at a time, so every command is cut at each of its bytes and its state must last
    // between calls.
    for (const uint8_t byte : hex(input)) {
      size += prefilter.expand({&byte, 1}, byte_span{output}.subspan(size));
    }
    EXPECT_EQ(to_hex(byte_view{output}.first(size)), expected);
  }
}

TEST(prefilter, errors_give_nothing_until_a_reset) {
  start_log();
  Prefilter prefilter;
  bytes output(2);
  // Two of the three bytes would fit, yet none is reported.
  EXPECT_EQ(prefilter.expand(hex("aa 01 02 03"), output), 0u);
  EXPECT_TRUE(log_contains("Prefilter ERROR: Overwrote end of target memory buffer!"));
  EXPECT_TRUE(prefilter.failed());
  EXPECT_EQ(prefilter.expand(hex("41"), output), 0u);
  EXPECT_TRUE(log_contains("Prefilter ERROR: Bad state!"));

  prefilter.reset();
  EXPECT_EQ(prefilter.expand(hex("aa 41"), output), 1u);
  EXPECT_FALSE(prefilter.failed());
  EXPECT_EQ(prefilter.expand(hex("aa 25 41"), output), 0u);
  EXPECT_TRUE(log_contains("Prefilter ERROR: Unknown escape code!"));
  EXPECT_TRUE(prefilter.failed());

  prefilter.reset();
  // Two entries are announced from ff on, so the second would be entry 256. This error throws, and
  // must still leave the prefilter failed.
  EXPECT_THROW(prefilter.expand(hex("aa aa 14 02 ff 01"), output), decode_failure);
  EXPECT_TRUE(prefilter.failed());
  EXPECT_EQ(prefilter.expand(hex("01"), output), 0u);
}

TEST(compression, pieces_form_one_stream_without_their_markers) {
  ZlibStreamCompressor stored_blocks{0};
  bytes piece(2000);
  piece.resize(stored_blocks.compress(hex("102030"), piece));
  // The final 00 opens the empty block of the flush; its 0000 ffff is the marker left out.
  EXPECT_EQ(to_hex(piece), "7801000300fcff10203000");

  ZlibStreamCompressor compressor{6};
  ZlibStreamDecompressor decompressor;
  const bytes noise = random_bytes(1000, 1);
  // Noise does not shrink by itself, so fewer than 50 bytes are possible only if the window
  // outlives the call.
  for (const size_t at_most : {1100, 50}) {  // the second piece refers to the first
    // The last round cut the buffer down to its piece, so it needs its full room again.
    piece.resize(2000);
    piece.resize(compressor.compress(noise, piece));
    EXPECT_LT(piece.size(), at_most);
    bytes output(2000);
    output.resize(decompressor.decompress(piece, output));
    EXPECT_EQ(output, noise);
  }
  EXPECT_FALSE(decompressor.failed());
  EXPECT_EQ(compressor.compress({}, piece), 0u);

  NullStreamCompressor counting{true, 6};
  piece.resize(2000);
  EXPECT_EQ(counting.compress(bytes(1000, 7), piece), 1000u);
  EXPECT_EQ(piece[0], 7);
  // The bytes pass through unchanged; the saving is what compressing them would have gained.
  EXPECT_GT(counting.bytes_saved(), 900);
  EXPECT_EQ(NullStreamDecompressor{}.decompress(noise, byte_span{piece}.first(10)), 10u);
}

struct silent_channel : image_channel {
  void set_slice_callback(std::function<void()> callback) override { slice_queued = callback; }
  uint32_t queued_slices() override { return 0; }
  desc_ptr receive_slice() override { return nullptr; }
  bool force_slice_drop() override { return false; }
  void slice_consumed(uint8_t) override {}
  uint32_t slice_byte_count(uint8_t) override { return 0; }
  uint32_t smoothed_rtt_ms() override { return 0; }

  std::function<void()> slice_queued;
};

TEST(packet_queue, announcements_that_find_no_room_go_out_with_the_next) {
  silent_channel channel;
  cVRDMA_PACKET_QUEUE queue{channel};
  int room = 0;
  // Takes a place only while there is one, and answers whether it did.
  queue.attach([&] { return room > 0 && room--; });
  channel.slice_queued();
  channel.slice_queued();
  room = 10;
  channel.slice_queued();
  // Two announcements were refused and are made up for with the third: 10 - 3 = 7.
  EXPECT_EQ(room, 7);
}

TEST(packet_queue, sends_what_was_written_into_its_buffer) {
  start_runtime();
  std::string sent;
  cVWDMA_PACKET_QUEUE queue{[&](desc_ptr packet, uint64_t tag) {
    sent = to_hex(packet->data()) + " " + std::to_string(tag);
    return ZUVO_SUCCESS;
  }};
  // No buffer has been asked for yet, so there is nothing to send.
  EXPECT_EQ(queue.put_packet(1, 0), ZUVO_ERR_NO_BUFFER);
  std::ranges::fill(queue.get_buffer(), 0xAB);
  EXPECT_OK(queue.put_packet(2, 5));
  // The whole buffer was filled, but just the 2 bytes named in the call go out.
  EXPECT_EQ(sent, "abab 5");
  EXPECT_TRUE(zuvo_desc_all_free());
}

}  // namespace
}  // namespace zarko::test
