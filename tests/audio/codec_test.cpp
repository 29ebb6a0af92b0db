// The audio codecs and packet formats, pinned with bytes worked out by hand from the formats.
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "audio/codec/adpcm.h"
#include "audio/codec/cmprs.h"
#include "audio/codec/filters.h"
#include "audio/codec/ring_decoder.h"
#include "audio/codec/rtp.h"
#include "audio/codec/stream_packet.h"
#include "runtime/device.h"
#include "testbed/server/audio_source.h"
#include "testbed/session/support.h"
#include "transport/media/media_chan.h"

namespace zarko {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;

// ---- ADPCM

// From step index 3 (step 10): 100 codes as 7 and comes out 18; the next prediction is
// 2 * 18 - 0 = 36, so the second 100 codes as 7 again (step 21) and comes out 74.
TEST(adpcm, predicts_along_a_line_and_puts_the_first_sample_high) {
  sZUVO_AUDIO_ADPCM_STATE encoder;
  std::array<uint8_t, 1> nibbles{};
  audio_adpcm_encode(std::array<int16_t, 2>{100, 100}, nibbles, encoder);
  EXPECT_EQ(nibbles[0], 0x77);
  EXPECT_EQ(encoder, (sZUVO_AUDIO_ADPCM_STATE{130, 74, 19}));

  sZUVO_AUDIO_ADPCM_STATE decoder;
  std::array<int16_t, 2> samples{};
  ASSERT_TRUE(audio_adpcm_decode(nibbles, samples, decoder));
  EXPECT_EQ(samples, (std::array<int16_t, 2>{18, 74}));
  EXPECT_EQ(decoder, encoder);

  // Bit 3 subtracts.
  sZUVO_AUDIO_ADPCM_STATE negative;
  ASSERT_TRUE(
      audio_adpcm_decode(std::array<uint8_t, 1>{0xF0}, std::span{samples}.first(1), negative));
  EXPECT_EQ(samples[0], -18);
}

TEST(adpcm, decoder_follows_the_encoder_and_keeps_its_index_in_range) {
  std::vector<int16_t> input(1001);
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<int16_t>(i % 200 < 100 ? 32767 : -32768);  // the largest swings
  }
  sZUVO_AUDIO_ADPCM_STATE encoder;
  std::vector<uint8_t> nibbles((input.size() + 1) / 2);
  audio_adpcm_encode(input, nibbles, encoder);
  EXPECT_EQ(nibbles.back() & 0xF, 0) << "an odd last sample leaves the low nibble clear";

  sZUVO_AUDIO_ADPCM_STATE decoder;
  std::vector<int16_t> output(input.size());
  ASSERT_TRUE(audio_adpcm_decode(nibbles, output, decoder));
  EXPECT_EQ(decoder, encoder);
  EXPECT_GE(encoder.step_index, 0);
  EXPECT_LE(encoder.step_index, 88);
}

TEST(adpcm, refuses_a_step_index_past_the_table) {
  sZUVO_AUDIO_ADPCM_STATE state{0, 0, 89};
  std::array<int16_t, 2> samples{5, 5};
  EXPECT_FALSE(audio_adpcm_decode(std::array<uint8_t, 1>{0x77}, samples, state));
  EXPECT_EQ(samples, (std::array<int16_t, 2>{5, 5}));
}

// ---- Filters

TEST(filters, decimate_every_second_push_and_keep_a_constant) {
  decimator_state state;
  std::array<int16_t, 100> output{};
  uint8_t produced = 0;
  audio_cmprs_decimate_by_2(std::array<int16_t, 1>{1000}, output, produced, state);
  EXPECT_EQ(produced, 0);
  audio_cmprs_decimate_by_2(std::array<int16_t, 1>{1000}, output, produced, state);
  EXPECT_EQ(produced, 1);

  const std::vector<int16_t> constant(98, 1000);
  audio_cmprs_decimate_by_2(constant, output, produced, state);
  EXPECT_EQ(produced, 49);
  EXPECT_EQ(output[48], 1000);  // 1000 * 16388 >> 14
}

TEST(filters, interpolate_to_twice_or_adjust_the_phase) {
  test::start_log();
  interpolator_state state;
  const std::vector<int16_t> input(50, 1000);
  std::vector<int16_t> output(100);
  audio_cmprs_interpolate_by_2(input, output, state);
  EXPECT_EQ(state.phase, 0);
  EXPECT_NEAR(output.back(), 1000, 2);  // 1000 * 8189 / 2 >> 12, in steady state

  output.resize(101);
  audio_cmprs_interpolate_by_2(input, output, state);
  EXPECT_TRUE(test::log_contains("Adjusting audio compression to interpolate 50 points to 101"));
}

TEST(filters, first_order_starts_from_its_reset_and_settles) {
  first_order_state state;
  EXPECT_EQ(first_order_lowpass(state, lpf_x3, 1234, true), 1234);
  int32_t y = 0;
  for (int i = 0; i < 200; ++i) y = first_order_lowpass(state, lpf_x6, 5000, false);
  EXPECT_NEAR(y, 5000, 5);
}

// ---- Audio packets

TEST(rtp, reads_a_little_endian_header_and_ignores_bit_7_of_the_type) {
  const bytes packet = hex("40 8b 34 12 78 56 34 12 00 00 00 00");
  const auto hdr = audio_rtp_header_valid(packet);
  ASSERT_TRUE(hdr);
  EXPECT_EQ(*hdr, (sZUVO_AUDIO_RTP_HDR{RTP_STEREO48K_PAYLOAD_TYPE, 0x1234, 0x12345678}));
  EXPECT_FALSE(audio_rtp_header_valid(hex("80 0b 34 12 78 56 34 12 00 00 00 00")));
  EXPECT_FALSE(audio_rtp_header_valid(hex("40 0b 34 12 78 56 34 12 00 00 00")));

  std::array<uint8_t, 12> written{};
  write_audio_header(written, *hdr);
  EXPECT_EQ(to_hex(written),
            "400b3412785634120000"
            "0000");
}

TEST(rtp, parity_needs_its_sixteen_bytes_and_volume_maps_to_the_device) {
  EXPECT_FALSE(parse_parity(hex("40 46 05 00 00 00 00 00 00 00 00 00 01 00")));
  const bytes parity = hex("40 46 05 00 00 00 00 00 00 00 00 00 03 00 10 00 aa");
  const auto fields = parse_parity(parity);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->base_sequence, 3);
  EXPECT_EQ(fields->length_parity, 16);
  EXPECT_EQ(to_hex(fields->packets_parity), "aa");

  EXPECT_EQ(volume_from_context(0xFFEC'7FFF), (playback_volume{INT32_MAX, -20 * 65536}));
}

// ---- HD-audio stream packets

// Downstream bit-serial streams and what they rebuild to. Every frame here is its marker 1 and a
// control byte 0, then for a sample block a 0, tag 1, the length 32 in 10 bits and two 16-bit
// samples: 56 bits with a block, 9 without. Zeros pad the payload to a multiple of 4 bytes.
struct stream_case {
  const char* what;
  const char* payload;
  uint16_t frames;
  eZUVO_ERR status;
  const char* pcm;
};

const stream_case stream_cases[] = {
    {"frame 0 carries (0x1234, 0x5678), frame 1 repeats it, frame 2 carries (0x7FFF, -32767)",
     "80 04 20 12 34 56 78 80 40 02 10 3f ff c0 00 80", 3, ZUVO_SUCCESS,
     "34127856 34127856 ff7f0180"},
    {"asked for a fourth frame, the padding after the third reads as a second block in it",
     "80 04 20 12 34 56 78 80 40 02 10 3f ff c0 00 80", 4, ZUVO_ERR_NOT_SUPPORTED, ""},
    {"no frame marker", "00 00 00 00", 1, ZUVO_ERR_FAILURE, ""},
    {"a block of (0x1234, -2), then four frames without: the last 4 bits are padding",
     "80 04 20 12 34 ff fe  80 40 20 10 00", 5, ZUVO_SUCCESS,
     "3412feff 3412feff 3412feff 3412feff"},
    {"seven frames without a block: 63 bits and 1 of padding", "80 40 20 10 08 04 02 00", 7,
     ZUVO_SUCCESS, ""},
    {"an eighth frame is not there, the padding bit is no frame", "80 40 20 10 08 04 02 00", 8,
     ZUVO_ERR_FAILURE, ""},
    {"the 4 bits after the last frame begin a block whose tag is cut",
     "80 04 20 12 34 ff fe  80 40 20 10 01", 5, ZUVO_ERR_FAILURE, ""},
    {"a 1 after the last frame says it has no block, so it repeats the pair",
     "80 04 20 12 34 ff fe  80 40 20 10 08", 5, ZUVO_SUCCESS,
     "3412feff 3412feff 3412feff 3412feff 3412feff"},
    {"a block, then eight frames without that end where the payload does: no bit follows the "
     "last, which repeats the pair as one followed by the next frame's marker would",
     "80 04 20 12 34 ff fe  80 40 20 10 08 04 02 01 00", 9, ZUVO_SUCCESS,
     "3412feff 3412feff 3412feff 3412feff 3412feff 3412feff 3412feff 3412feff 3412feff"},
    {"the only block of stream 1 ends before its length", "80 04", 1, ZUVO_ERR_FAILURE, ""},
    {"the block's right sample runs past the end", "80 04 20 12 34 ff", 1, ZUVO_ERR_FAILURE, ""},
};

TEST(stream_packet, extracts_each_stream_case) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, stream_max_pcm_bytes> pcm{};
    uint32_t length = 99;
    EXPECT_EQ(audio_cmprs_pkt_extract_stream_data(hex(c.payload), pcm, c.frames, length), c.status);
    EXPECT_EQ(to_hex(std::span{pcm}.first(length)), to_hex(hex(c.pcm)));
  }
}

TEST(stream_packet, extracts_the_top_16_bits_of_24_bit_samples) {
  std::array<uint8_t, stream_max_pcm_bytes> pcm{};
  uint32_t length = 0;
  // A Set Converter Format word changes nothing.
  test::start_log();
  const bytes wide = hex("80 80 20 01 00 04 30 12 34 56 fe dc ba 00 00 00");
  ASSERT_OK(audio_cmprs_pkt_extract_stream_data(wide, pcm, 1, length));
  EXPECT_EQ(to_hex(std::span{pcm}.first(length)), "3412dcfe");
  EXPECT_TRUE(test::log_contains("Sample Rate switched to 44.1kHz"));
}

TEST(stream_packet, an_uncompressed_stream_gives_all_its_255_frames) {
  std::vector<link_frame> frames(255);
  for (size_t f = 0; f < frames.size(); ++f) {
    frames[f] = {.has_block = true, .left = static_cast<int32_t>(f), .right = -1};
  }
  std::vector<uint8_t> stream(255 * 7 + 8);
  stream.resize(write_stream_frames(frames, stream_direction::downstream, stream));
  std::array<uint8_t, stream_max_pcm_bytes> pcm{};
  uint32_t length = 0;
  ASSERT_OK(audio_cmprs_pkt_extract_stream_data(stream, pcm, 255, length));
  ASSERT_EQ(length, 255u * 4);
  EXPECT_EQ(to_hex(std::span{pcm}.last(4)), "fe00ffff");  // 254, -1
}

TEST(stream_packet, refuses_a_stream_of_mixed_widths) {
  std::array<uint8_t, stream_max_pcm_bytes> pcm{};
  uint32_t length = 0;
  std::vector<link_frame> frames(2, link_frame{.has_block = true});
  frames[1].wide = true;
  std::array<uint8_t, 64> stream{};
  const size_t size = write_stream_frames(frames, stream_direction::downstream, stream);
  EXPECT_EQ(audio_cmprs_pkt_extract_stream_data(std::span{stream}.first(size), pcm, 2, length),
            ZUVO_ERR_NOT_SUPPORTED);
}

// Two channels, three frames, samples in frames 0 and 2, plain LE16.
const bytes compressed_plain =
    hex("21 03 02 00 00 01 00"
        "0000 0000 0300  0000 0000 0300"
        "05 000000000000000000000000000000 000000000000000000000000000000"
        "0001 0002  ffff 0080"
        "0000");

TEST(stream_packet, decompresses_a_plain_packet_and_clears_its_word) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  uint32_t word = 3 | cmprs_word_compressed;
  std::array<uint8_t, 1500> pcm{};
  uint32_t length = pcm.size();
  ASSERT_OK(zuvo_audio_cmprs_decompress(compressed_plain, &word, pcm, &length));
  EXPECT_EQ(to_hex(std::span{pcm}.first(length)),
            "0001ffff"
            "0001ffff"
            "00020080");
  EXPECT_EQ(word, 3u);

  // The PCM of another three-frame packet.
  const auto decompressed = [&](const bytes& packet) {
    word = 3 | cmprs_word_compressed;
    length = pcm.size();
    EXPECT_OK(zuvo_audio_cmprs_decompress(packet, &word, pcm, &length));
    return to_hex(std::span{pcm}.first(length));
  };

  // A bitmap that promises a third sample gets silence for it, not the third sample of the
  // packet before.
  EXPECT_EQ(decompressed(hex("21 03 03 00 00 01 00"
                             "0000 0000 0300  0000 0000 0300"
                             "07 000000000000000000000000000000 000000000000000000000000000000"
                             "0001 0002 0003  ffff 0080 7f00"
                             "0000")),
            "0001ffff"
            "00020080"
            "00037f00");
  bytes promising = compressed_plain;
  promising[7 + 12] = 0x07;
  EXPECT_EQ(decompressed(promising),
            "0001ffff"
            "00020080"
            "00000000");

  // Version 2 gives no output and no error; format 1 with bit 20 is refused.
  bytes version_2 = compressed_plain;
  version_2[0] = 0x22;
  EXPECT_EQ(decompressed(version_2), "");
  word = 3 | cmprs_word_compressed | cmprs_word_variant;
  EXPECT_EQ(zuvo_audio_cmprs_decompress(compressed_plain, &word, pcm, &length),
            ZUVO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(zuvo_audio_cmprs_set_level(16), ZUVO_ERR_NOT_SUPPORTED);
}

// With the mono flag channel 1 is channel 0 again, even where the packet carries a channel 1.
TEST(stream_packet, the_mono_flag_copies_channel_0_over_a_carried_channel_1) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  uint32_t word = 0x802003;  // mono, compressed, three frames
  std::array<uint8_t, 1500> pcm{};
  uint32_t length = pcm.size();
  ASSERT_OK(zuvo_audio_cmprs_decompress(
      hex("21 03 03 00 00 01 00"
          "0000 0000 0300  0000 0000 0300"
          "07 000000000000000000000000000000 000000000000000000000000000000"
          "0100 0200 0300  0a00 0b00 0c00"
          "0000"),
      &word, pcm, &length));
  EXPECT_EQ(to_hex(std::span{pcm}.first(length)),
            "01000100"
            "02000200"
            "03000300");
  EXPECT_EQ(word, 3u);
}

TEST(stream_packet, decoding_stops_at_the_packet_end_and_at_bad_fields) {
  sZUVO_AUDIO_CMPRS_PKT_STATE record;
  const auto decode = [&](const bytes& packet, uint32_t frames = 3) {
    return audio_cmprs_pkt_decode(packet, frames, stream_direction::downstream, record);
  };
  EXPECT_OK(decode(compressed_plain));
  EXPECT_EQ(decode(bytes(compressed_plain.begin(), compressed_plain.end() - 4)), ZUVO_ERR_FAILURE);
  // An empty packet ends before its first byte.
  test::start_log();
  EXPECT_EQ(decode({}), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(test::log_contains("failed to parse the entire compressed pkt! (0, 0)"));
  // So do a packet of its first byte alone and one whose codec word the end cuts, before their
  // counts or the fields after the word are read from bytes that are not there or not theirs.
  EXPECT_EQ(decode(hex("21")), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(test::log_contains("failed to parse the entire compressed pkt! (1, 1)"));
  EXPECT_EQ(decode(hex("49 03 00 00 00 01 00  01 00 aa bb cc")), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(test::log_contains("failed to parse the entire compressed pkt! (9, 12)"));
  EXPECT_EQ(decode(compressed_plain, 4), ZUVO_ERR_FAILURE);
  EXPECT_EQ(decode(compressed_plain, 249), ZUVO_ERR_NOT_SUPPORTED);
  bytes bad = compressed_plain;
  bad[3] = 0x01;  // an overhead bit that the command flag owns
  EXPECT_EQ(decode(bad), ZUVO_ERR_FAILURE);
  bad = compressed_plain;
  bad[0] = 0x31;  // three channels
  EXPECT_EQ(decode(bad), ZUVO_ERR_FAILURE);
  bad = compressed_plain;
  bad[2] = 4;  // more samples than frames
  EXPECT_EQ(decode(bad), ZUVO_ERR_FAILURE);
}

// A tone in frames with a sample block each, left and right apart.
std::vector<link_frame> tone_frames(size_t count, size_t start) {
  std::vector<link_frame> frames(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(start + i) / 48000;
    frames[i] = {.has_block = true,
                 .left = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t)),
                 .right = static_cast<int16_t>(4000 * std::sin(2 * std::numbers::pi * 1000 * t))};
  }
  return frames;
}

double rms(std::span<const int16_t> samples) {
  double sum = 0;
  for (const int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(stream_packet, every_level_compresses_and_decompresses_level_1_exactly) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  constexpr size_t frames = 160;  // as many as fit a packet uncompressed
  for (uint32_t level = 1; level <= audio_cmprs_max_level; ++level) {
    SCOPED_TRACE(level);
    zuvo_audio_cmprs_reset();
    std::vector<int16_t> left_in;
    std::vector<int16_t> left_out;
    std::vector<int16_t> right_out;
    for (size_t packet = 0; packet < 10; ++packet) {
      const auto tone = tone_frames(frames, packet * frames);
      std::array<uint8_t, 1600> stream{};
      const size_t size = write_stream_frames(tone, stream_direction::downstream, stream);
      ASSERT_GT(size, 0u);

      set_device_role(false);
      ASSERT_OK(zuvo_audio_cmprs_set_level(level));
      uint32_t word = frames;
      std::array<uint8_t, 1600> packed{};
      uint32_t packed_length = 0;
      ASSERT_OK(
          zuvo_audio_cmprs_compress(std::span{stream}.first(size), &word, packed, &packed_length));
      ASSERT_GT(packed_length, 0u);
      EXPECT_EQ(word & cmprs_word_compressed, cmprs_word_compressed);

      set_device_role(true);
      std::array<uint8_t, 1500> pcm{};
      uint32_t length = pcm.size();
      ASSERT_OK(
          zuvo_audio_cmprs_decompress(std::span{packed}.first(packed_length), &word, pcm, &length));
      ASSERT_EQ(length, frames * 4);
      for (size_t i = 0; i < frames; ++i) {
        left_in.push_back(static_cast<int16_t>(tone[i].left));
        left_out.push_back(static_cast<int16_t>(load_le<uint16_t>(&pcm[4 * i])));
        right_out.push_back(static_cast<int16_t>(load_le<uint16_t>(&pcm[4 * i + 2])));
      }
    }
    if (level == 1) {
      EXPECT_EQ(left_out, left_in);
    } else if (level & ZUVO_AUDIO_CMPRS_MONO) {
      EXPECT_EQ(left_out, right_out);
      const double mix = std::sqrt((4000.0 * 4000 + 2000.0 * 2000) / 2);  // of (l + r) / 2
      EXPECT_NEAR(rms(left_out), mix, mix * 0.1);
    } else {
      EXPECT_NEAR(rms(left_out), rms(left_in), rms(left_in) * 0.1);
    }
  }
  set_device_role(true);
}

// Frame k of 0 to 8 carries (1000k, -1000k); the compressed packet of two channels at level 2
// (ADPCM) is then 0x21 (two channels, version 1), the frame count, 9 samples, overhead 0, no
// interpolated count, tag 1 of 16-bit samples and a 0; both coder states (0, 0, 3); the bitmap of
// frames 0 to 8; each channel's nine nibbles, 5 bytes. From step index 3, 0 codes as 0 and comes
// out 1, so 1000 (predicted 2) codes as 7 and -1000 as 0xF. 60 bytes, no padding.
constexpr std::string_view ramp_packet_tail =
    "0900000100"
    "0000 0000 0300  0000 0000 0300"
    "ff01 0000000000000000000000000000 000000000000000000000000000000"
    "0777777790  0fffffff10";

// Compressing a stream whose last frame has no block and ends 1 to 4 bits before the end: the
// packet is written and the coder states advance into the next one.
TEST(stream_packet, compresses_a_stream_padded_after_a_frame_without_a_block) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  const auto compress = [](const bytes& stream, uint32_t frames) {
    uint32_t word = frames;
    std::array<uint8_t, 1600> packed{};
    uint32_t length = 0;
    EXPECT_OK(zuvo_audio_cmprs_compress(stream, &word, packed, &length));
    EXPECT_EQ(word, length ? frames | cmprs_word_compressed | cmprs_word_adpcm : frames);
    return to_hex(std::span{packed}.first(length));
  };

  // Upstream, which the client role compresses: a frame with a block is 52 bits (its length is 4
  // bytes, in 6 bits), two of them 13 bytes. Nine and a frame without fill 477 of the 480 bits.
  set_device_role(true);
  zuvo_audio_cmprs_reset();
  ASSERT_OK(zuvo_audio_cmprs_set_level(ZUVO_AUDIO_CMPRS_ADPCM));
  EXPECT_EQ(compress(hex("80044000000008004403e8fc18"
                         "8004407d0f830800440bb8f448"
                         "800440fa0f060800441388ec78"
                         "800441770e890800441b58e4a8"
                         "800441f40e0c0800"),
                     10),
            to_hex(hex(std::string{"210a"} + std::string{ramp_packet_tail})));
  // Frames 9 to 18 of the ramp, each with a block, after coder states of (10303, 7952, 57) and
  // (-10283, -7934, 57), those after the nine samples above.
  EXPECT_EQ(compress(hex("800442328dcd8800442710d8f0"
                         "800442af8d508800442ee0d120"
                         "8004432c8cd388004436b0c950"
                         "800443a98c568800443e80c180"
                         "800444268bd98800444650b9b0"
                         "000000"),
                     10),
            to_hex(hex("210a0a00000100"
                       "3f28 101f 3900  d5d7 02e1 3900"
                       "ff03 0000000000000000000000000000 000000000000000000000000000000"
                       "b009188080  3880080808")));

  // Downstream, which the host role compresses: a frame with a block is 7 bytes; nine and four
  // without leave 4 bits of the 68 bytes.
  set_device_role(false);
  zuvo_audio_cmprs_reset();
  ASSERT_OK(zuvo_audio_cmprs_set_level(ZUVO_AUDIO_CMPRS_ADPCM));
  EXPECT_EQ(compress(hex("80042000000000 80042003e8fc18 80042007d0f830 8004200bb8f448"
                         "8004200fa0f060 8004201388ec78 8004201770e890 8004201b58e4a8"
                         "8004201f40e0c0 8040201000"),
                     13),
            to_hex(hex(std::string{"210d"} + std::string{ramp_packet_tail})));
  set_device_role(true);
}

// Downstream frames k of 0 to 8 carry (500 + 1000k, -3000 + 100k²); nine of them and a frame whose
// block has tag 0 make 10 frames. The ten-pair stream adds (9500, 5100) and two bytes of padding.
constexpr std::string_view nine_pairs =
    "80042001f4f448 80042005dcf4ac 80042009c4f5d8 8004200dacf7cc 8004201194fa88"
    "800420157cfe0c 80042019640258 8004201d4c076c 80042021340d48 8000000000";
constexpr std::string_view ten_pairs =
    "80042001f4f448 80042005dcf4ac 80042009c4f5d8 8004200dacf7cc 8004201194fa88"
    "800420157cfe0c 80042019640258 8004201d4c076c 80042021340d48 800420251c13ec 0000";

// The decimators' phases carry over between packets, and a mono packet moves channel 0's alone.
// A stereo half-rate packet then halves its channels to different counts when it has an odd number
// of pairs: that fails, the caller sends the stream as it is, and no encoder state moves. With the
// phases in step, or with an even number of pairs, the packet is written.
TEST(stream_packet, halving_the_channels_to_different_counts_fails_and_commits_nothing) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  set_device_role(false);
  struct result {
    eZUVO_ERR status;
    uint32_t word;
    std::string packet;
  };
  const auto compress = [](uint32_t level, std::string_view stream) {
    EXPECT_OK(zuvo_audio_cmprs_set_level(level));
    uint32_t word = 10;
    std::array<uint8_t, 1600> packed{};
    uint32_t length = 0;
    const eZUVO_ERR status = zuvo_audio_cmprs_compress(hex(stream), &word, packed, &length);
    return result{status, word, to_hex(std::span{packed}.first(length))};
  };
  constexpr uint32_t half_rate = ZUVO_AUDIO_CMPRS_ON | ZUVO_AUDIO_CMPRS_HALF_RATE;
  constexpr uint32_t half_rate_mono = half_rate | ZUVO_AUDIO_CMPRS_MONO;
  constexpr uint32_t half_rate_word = 10 | cmprs_word_compressed | cmprs_word_half_rate;

  // After the mono packet channel 0 holds one input over: nine pairs give it 5 outputs and
  // channel 1 4. Nothing is written and the word stays as it was.
  zuvo_audio_cmprs_reset();
  ASSERT_EQ(compress(half_rate_mono, nine_pairs).status, ZUVO_SUCCESS);
  const result mismatched = compress(half_rate, nine_pairs);
  EXPECT_EQ(mismatched.status, ZUVO_ERR_FAILURE);
  EXPECT_EQ(mismatched.word, 10u);
  EXPECT_EQ(mismatched.packet, "");

  // The same with ADPCM: the failed packet leaves both coder states where they were, so the next
  // packet, of ten pairs (5 outputs a channel either way), carries the initial ones.
  zuvo_audio_cmprs_reset();
  ASSERT_EQ(compress(half_rate_mono, nine_pairs).status, ZUVO_SUCCESS);
  EXPECT_EQ(compress(half_rate | ZUVO_AUDIO_CMPRS_ADPCM, nine_pairs).status, ZUVO_ERR_FAILURE);
  const result after = compress(half_rate | ZUVO_AUDIO_CMPRS_ADPCM, ten_pairs);
  ASSERT_EQ(after.status, ZUVO_SUCCESS);
  EXPECT_EQ(after.packet.substr(0, 2 * 19),
            to_hex(hex("210a05000a0100 000000000300 000000000300")));

  // Ten pairs after the mono packet: 5 and 5, channel 0's outputs each one input before
  // channel 1's.
  zuvo_audio_cmprs_reset();
  ASSERT_EQ(compress(half_rate_mono, nine_pairs).status, ZUVO_SUCCESS);
  const result even = compress(half_rate, ten_pairs);
  EXPECT_EQ(even.status, ZUVO_SUCCESS);
  EXPECT_EQ(even.word, half_rate_word);
  EXPECT_EQ(even.packet,
            to_hex(hex("210a05000a0100 000000000300 000000000300"
                       "ff03 0000000000000000000000000000 000000000000000000000000000000"
                       "1400 d1ff 4a00 b9ff 2afd  ffff 0200 ffff f1ff 2f00  0000")));

  // Nine pairs twice at the half rate alone: 4 and 4, then 5 and 5, filtered on both channels.
  zuvo_audio_cmprs_reset();
  ASSERT_EQ(compress(half_rate, nine_pairs).status, ZUVO_SUCCESS);
  const result in_step = compress(half_rate, nine_pairs);
  EXPECT_EQ(in_step.status, ZUVO_SUCCESS);
  EXPECT_EQ(in_step.word, half_rate_word);
  EXPECT_EQ(in_step.packet,
            to_hex(hex("210a0500090100 000000000300 000000000300"
                       "ff01 0000000000000000000000000000 000000000000000000000000000000"
                       "f9ff fcff 2900 89ff 7302  2f00 a4ff 7000 daff eef7  0000")));
  set_device_role(true);
}

// The test server's packets in the same sequence: the stream that fails to compress goes out as
// it is, byte for byte the packet of a program without compression, and its word says so.
TEST(stream_packet, the_server_sends_a_stream_that_fails_to_compress_as_it_is) {
  test::start_runtime();
  zuvo_audio_cmprs_init();
  set_device_role(false);
  zuvo_audio_cmprs_reset();
  const auto first_packet = [](uint32_t level) {
    if (level) {
      EXPECT_OK(zuvo_audio_cmprs_set_level(level));
    }
    testbed::audio_packetiser packets{
        {.stream = true, .level = level, .frames = 9, .packets = 1}, 0, 0};
    std::vector<testbed::audio_packet> step;
    EXPECT_TRUE(packets.next(step));
    return step.at(0);
  };
  const testbed::audio_packet mono = first_packet(13);
  EXPECT_EQ(media_ctxt_word1(mono.context),
            9 | cmprs_word_compressed | cmprs_word_half_rate | cmprs_word_mono);
  const testbed::audio_packet failed = first_packet(5);
  const testbed::audio_packet plain = first_packet(0);
  EXPECT_EQ(media_ctxt_word1(failed.context), 9u);
  EXPECT_EQ(to_hex(failed.bytes), to_hex(plain.bytes));
  EXPECT_EQ(failed.bytes.size(), 64u);  // nine frames of 7 bytes, padded
  set_device_role(true);
}

// ---- Decoding into the ring

bytes packet_of(uint8_t type, const bytes& payload) {
  bytes packet = hex("40 00 00 00 00 00 00 00 00 00 00 00");
  packet[1] = type;
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

TEST(ring_decoder, copies_pcm_in_whole_frames_and_only_into_room) {
  audio_ring_decoder decoder;
  std::array<uint8_t, 16> ring{};
  uint32_t written = 0;
  // Mono to both sides, wrapping; it stops with 4 bytes or fewer free.
  decoder.decode_into_stereo_48kHz(packet_of(10, hex("0100 0200 0300 04")), ring, 12, 12, written,
                                   false);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(to_hex(ring),
            "0200020000000000"
            "0000000001000100");

  // A stereo packet that does not fit is dropped whole; the odd bytes are no frame.
  written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(11, hex("11112222 33334444 55")), ring, 7, 0, written,
                                   false);
  EXPECT_EQ(written, 0u);
  decoder.decode_into_stereo_48kHz(packet_of(11, hex("11112222 33334444 55")), ring, 8, 0, written,
                                   false);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(to_hex(std::span{ring}.first(8)), "1111222233334444");
}

TEST(ring_decoder, interpolates_adpcm_and_writes_nothing_for_a_bare_state) {
  audio_ring_decoder decoder;
  std::vector<uint8_t> ring(4000);
  uint32_t written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(6, hex("0000 0000 03")), ring, 3999, 0, written,
                                   false);
  EXPECT_EQ(written, 0u);
  // Two samples, 18 and 74 (as above), three frames each; reset starts from the first sample.
  decoder.decode_into_stereo_48kHz(packet_of(6, hex("0000 0000 03 77")), ring, 3999, 0, written,
                                   true);
  EXPECT_EQ(written, 24u);
  EXPECT_EQ(to_hex(std::span{ring}.first(4)), "12001200");
  written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(7, hex("0000 0000 03 77 77")), ring, 3999, 0, written,
                                   false);
  EXPECT_EQ(written, 4u * 6 * 4);
  // Stereo ADPCM: the right state first, the left nibbles first. Ten bytes carry no sample.
  written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(71, hex("0000 0000 03 0000 0000 03")), ring, 3999, 0,
                                   written, false);
  EXPECT_EQ(written, 0u);
  decoder.decode_into_stereo_48kHz(packet_of(71, hex("0000 0000 03 0000 0000 03 77 f0")), ring,
                                   3999, 0, written, false);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(to_hex(std::span{ring}.first(8)),
            "1200eeff"
            "4a00deff");
  // A payload too short for its coder states yields nothing.
  written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(6, hex("0000 00")), ring, 3999, 0, written, false);
  decoder.decode_into_stereo_48kHz(packet_of(71, hex("0000 0000 03 0000 00")), ring, 3999, 0,
                                   written, false);
  EXPECT_EQ(written, 0u);
  // A step index past the table yields nothing.
  written = 0;
  decoder.decode_into_stereo_48kHz(packet_of(6, hex("0000 0000 59 77")), ring, 3999, 0, written,
                                   false);
  EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace zarko
