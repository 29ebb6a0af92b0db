// HD-audio stream packets, the payload of media channel 12: an image of the HD Audio link, one
// link frame per 48 kHz period. A frame has overhead bits, maybe a 32-bit codec command or
// response, and at most one block of stereo samples of one stream.
//
// A packet travels either as the link's own bit-serial form (most significant bit first, frames
// back to back) or compressed, as the bytes of an sZUVO_AUDIO_CMPRS_PKT:
//
//    0  bit 6 codec words, bits 5-4 channels (0-2), bit 3 overhead changes, bits 2-0 version (1)
//    1  frame count          2  samples per channel carried      3  overhead bits of frame 0
//    4  samples per channel after interpolation (half rate only)
//    5  bits 3-0 stream tag, bit 4 set for 24-bit samples        6  0
//    7  codec words: count, then (frame, LE32 word) each         (with bit 6)
//       overhead changes: count, then (frame, bits) each          (with bit 3)
//       coder states, channel 0 then 1: three LE16 each           (one per channel)
//       frame bitmap, 31 bytes: bit f % 8 of byte f / 8 for a frame with a sample
//       channel 0's samples, then channel 1's: nibbles (ADPCM) or LE16
//       zeros to a multiple of 4
//
// The compression word that says which form a packet has travels in its media context:
//   bits 0-7 frame count, 13-15 format (0 bit-serial), 20 unsupported variant,
//   21 ADPCM, 22 half rate, 23 mono.
//
// The functions here are pure: they parse into, or write from, the caller's record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/codec/adpcm.h"
#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// Flags of a compression level, 0 to 15; level 0 is no compression.
enum eZUVO_AUDIO_CMPRS_FLAG : uint32_t {
  ZUVO_AUDIO_CMPRS_ON = 0x1,
  ZUVO_AUDIO_CMPRS_ADPCM = 0x2,
  ZUVO_AUDIO_CMPRS_HALF_RATE = 0x4,
  ZUVO_AUDIO_CMPRS_MONO = 0x8,
};
inline constexpr uint32_t audio_cmprs_max_level = 15;

// Bits of the compression word.
inline constexpr uint32_t cmprs_word_frames_mask = 0xFF;
inline constexpr int cmprs_word_format_shift = 13;
inline constexpr uint32_t cmprs_word_format_mask = 0x7;
inline constexpr uint32_t cmprs_word_compressed = 1u << 13;
inline constexpr uint32_t cmprs_word_variant = 1u << 20;
inline constexpr uint32_t cmprs_word_adpcm = 1u << 21;
inline constexpr uint32_t cmprs_word_half_rate = 1u << 22;
inline constexpr uint32_t cmprs_word_mono = 1u << 23;

// Downstream is the server's audio to the client.
enum class stream_direction : uint8_t { downstream = 1, upstream = 2 };

inline constexpr size_t cmprs_max_frames = 248;
inline constexpr size_t cmprs_max_codec_words = 10;
inline constexpr size_t cmprs_max_overhead_changes = 20;
inline constexpr size_t cmprs_bitmap_size = 31;
inline constexpr size_t stream_max_frames = 255;
// 255 frames of a 16-bit stereo pair.
inline constexpr size_t stream_max_pcm_bytes = stream_max_frames * 4;

struct codec_word {
  uint8_t frame;
  uint32_t word;
};

struct overhead_change {
  uint8_t frame;
  uint8_t bits;
};

struct sZUVO_AUDIO_CMPRS_PKT_STATE {
  uint8_t stream_tag = 0;
  uint8_t bits_per_frame = 255;  // 32 or 48; 255 while no block is seen
  uint8_t channels = 0;
  uint8_t frame_count = 0;
  uint8_t data_count = 0;
  uint8_t init_overhead = 0;
  uint8_t codec_word_count = 0;
  std::array<codec_word, cmprs_max_codec_words> codec_words{};
  uint8_t overhead_change_count = 0;
  std::array<overhead_change, cmprs_max_overhead_changes> overhead_changes{};
  std::array<sZUVO_AUDIO_ADPCM_STATE, 2> coder{};
  std::array<uint8_t, cmprs_bitmap_size> bitmap{};
  std::array<std::array<int16_t, cmprs_max_frames>, 2> samples{};
  std::array<std::array<uint8_t, cmprs_max_frames / 2>, 2> nibbles{};
  uint16_t skipped = 0;
  uint8_t interpolated_count = 0;
  uint8_t has_overhead_changes = 0;
  uint8_t has_codec_words = 0;
  uint8_t version = 0;
  uint32_t flags = 0;

  bool frame_has_sample(size_t frame) const {
    return frame < cmprs_max_frames && (bitmap[frame / 8] >> (frame % 8) & 1);
  }
  void mark_frame(size_t frame) {
    if (frame < cmprs_max_frames) bitmap[frame / 8] |= static_cast<uint8_t>(1u << (frame % 8));
  }
};

// Rebuilds 16-bit stereo pairs (LE16 left, right) from a downstream bit-serial stream of
// frame_count frames. `out` holds at least stream_max_pcm_bytes.
eZUVO_ERR audio_cmprs_pkt_extract_stream_data(byte_view payload, std::span<uint8_t> out,
                                              uint16_t frame_count, uint32_t& length);

// Parses a compressed packet. ZUVO_ERR_NOT_SUPPORTED for one this system does not read.
eZUVO_ERR audio_cmprs_pkt_decode(byte_view packet, uint32_t expected_frames,
                                 stream_direction direction, sZUVO_AUDIO_CMPRS_PKT_STATE& record);

// Rebuilds PCM from a decoded record with two channels (or none). `length` holds the capacity and
// comes back as the bytes written.
eZUVO_ERR audio_cmprs_pkt_build_stream_data(const sZUVO_AUDIO_CMPRS_PKT_STATE& record,
                                            uint32_t flags, std::span<uint8_t> out,
                                            uint32_t& length);

// The sending side: parses a bit-serial stream into the record (ZUVO_ERR_NOT_SUPPORTED for a
// stream to send as it is), and writes a compressed packet from it.
eZUVO_ERR audio_cmprs_pkt_parse_zarko(byte_view stream, uint32_t frame_count,
                                      stream_direction direction,
                                      sZUVO_AUDIO_CMPRS_PKT_STATE& record);
eZUVO_ERR audio_cmprs_pkt_encode(const sZUVO_AUDIO_CMPRS_PKT_STATE& record, uint32_t flags,
                                 std::span<uint8_t> out, uint32_t& length);

// ---- Writing the bit-serial form, for a sender of uncompressed streams

struct link_frame {
  uint8_t overhead = 0;                // the control byte's other bits
  std::optional<uint32_t> codec_word;  // a command or response
  bool has_block = false;
  uint8_t stream_tag = 1;
  bool wide = false;  // 24-bit samples
  int32_t left = 0;   // 16 or 24 significant bits
  int32_t right = 0;
};

// Writes the frames and the zero padding to a multiple of 4; the bytes written, or 0 if `out`
// is too small.
size_t write_stream_frames(std::span<const link_frame> frames, stream_direction direction,
                           std::span<uint8_t> out);

}  // namespace zarko
