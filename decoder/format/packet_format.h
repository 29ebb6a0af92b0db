// The packets of a slice. Their payloads, read one after the other, hold the cache preambles (if
// the tag says so) and then chunks, each of which adds some bits to one of eight streams:
//
//   header         u16 be   3 bits stream; streams 0-4: 1 bit segment end, 12 bits length in bits;
//                           streams 5-7: 13 bits length
//   position word  u16 be   only when a segment of stream 1 ends: the last block of the segment
//   data                    the bits, first bit highest, padded to a byte
//
// Any of these may be cut anywhere by the end of a packet.
#pragma once

#include <cstdint>

#include "decoder/format/geometry.h"

namespace zarko {

// The fields of a packet's media context that the decoder reads.
struct slice_tag {
  uint8_t display = 0;
  uint8_t fsp = 0;  // the strip
  uint8_t f_seq = 0;
  uint8_t frame = 0;
  uint8_t slice_id = 0;
  uint8_t subsession_id = 0;
  bool is_last_slice = false;  // of its frame
  bool cache_preamble = false;
};

constexpr slice_tag parse_slice_tag(uint64_t tag) {
  const auto field = [tag](int first, int bits) {
    return static_cast<uint8_t>(tag >> first & ((1u << bits) - 1));
  };
  return {.display = field(22, 2),
          .fsp = field(16, 6),
          .f_seq = field(24, 8),
          .frame = field(32, 6),
          .slice_id = field(40, 8),
          .subsession_id = field(48, 4),
          .is_last_slice = field(38, 1) != 0,
          .cache_preamble = field(52, 1) != 0};
}

enum slice_stream : uint8_t {
  stream_header = 0,  // the slice header, then the ranges of coded blocks
  stream_block_flags = 1,
  stream_background = 2,
  stream_text_object_masks = 3,
  stream_combined_masks = 4,
  stream_colours = 5,  // palette codes; in a lossless slice, compressed bytes
  stream_residuals = 6,
  stream_wavelet = 7,
};

struct chunk_header {
  slice_stream stream = stream_header;
  bool segment_end = false;
  uint32_t bits = 0;
};

constexpr chunk_header parse_chunk_header(uint16_t word) {
  const auto stream = static_cast<slice_stream>(word >> 13);
  if (stream >= stream_colours) return {stream, false, word & 0x1FFFu};
  return {stream, (word & 0x1000) != 0, word & 0x0FFFu};
}

// Only video protocol 3 may send longer chunks of stream 0.
inline constexpr uint32_t max_header_chunk_bits = 1024;

// A quadrant's place in the coding order of its slice.
constexpr int block_order(int mb_x, int mb_y, int quadrant) {
  return (mb_x * strip_mb_rows + mb_y) * mb_quadrants + quadrant;
}

// On the wire a block is named by 3 bits of row and 9 bits of column, in units of 8 pixels.
inline constexpr int block_position_bits = 12;

constexpr int parse_block_position(uint32_t word) {
  const int row8 = word >> 9 & 7;
  const int col8 = word & 0x1FF;
  return block_order(col8 >> 1, row8 >> 1, (col8 & 1) + 2 * (row8 & 1));
}

// A cached tile's name. The preambles spell it location, display and fsp, fsid, extfsid.
struct tile_name {
  uint8_t location = 0;  // where it was stored from: column pair * 2 + lower half
  uint8_t display = 0;
  uint8_t fsp = 0;
  uint8_t fsid = 0;     // the f_seq_id of the slice that stored it
  uint8_t extfsid = 0;  // the strip's epoch at that time

  constexpr uint8_t display_fsp() const { return static_cast<uint8_t>(display * max_strips + fsp); }

  constexpr uint32_t key() const {
    return uint32_t{location} << 24 | fsid << 16 | extfsid << 8 | display_fsp();
  }
};

}  // namespace zarko
