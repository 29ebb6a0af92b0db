// The header with which stream 0 of every slice begins. stream/slice.cpp has its bit layout.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/format/geometry.h"

namespace zarko {

enum slice_flag : uint16_t {
  slice_flag_hash = 1 << 2,         // the first extension word is the frame hash
  slice_flag_changed = 1 << 3,      // the frame is a change, not a step of a progressive build
  slice_flag_wide_motion = 1 << 4,  // the next extension word widens the motion
  slice_flag_lossless = 1 << 5,
  slice_flag_reset_lossless = 1 << 7,
  slice_flag_tile_store = 1 << 8,
  slice_flag_flush_tiles = 1 << 9,
  slice_flag_flush_on_wrap = 1 << 10,
  slice_flag_temporal_store = 1 << 11,  // the next extension word is the temporal id
};

// How the quality of a picture block rises from slice to slice; see block_state.h.
struct quality_schedule {
  int quality_step_high = 0;
  int quality_step_low = 0;
  int quality_threshold = 0;
  int delay_quality_masked = 0;
  int delay_quality = 0;
  int base_quality_masked = 0;
  int base_quality = 0;
  int delay_count = 0;
  int lossless_quality_step = 0;
  bool full_build = false;
};

struct slice_header : quality_schedule {
  uint8_t f_seq_id = 0;  // names the version of the strip that the slice makes
  int width = 0;
  int height = 0;
  column_mask col_mask;  // the column pairs that are coded

  int mask_mode = 0;  // 0: the wavelet codes pictures; 1: objects too; 2 and 3: and text
  int text_mask_ctx = 0;
  int object_mask_ctx = 0;
  int mask_ctx_template = 0;

  // The versions that the slice builds on: of its own strip, of the nearer and the farther strip
  // above (m1, m2), and of those below (p1, p2). With all four of the latter valid, they are two
  // 16-bit ids of the temporal cache instead.
  bool ref_slice0_valid = false;
  bool m1_valid = false;
  bool m2_valid = false;
  bool p1_valid = false;
  bool p2_valid = false;
  uint8_t ref_slice0_id = 0;
  uint8_t m1_ref = 0;
  uint8_t m2_ref = 0;
  uint8_t p1_ref = 0;
  uint8_t p2_ref = 0;

  bool mv_present = false;
  int mv_hor = 0;
  int mv_vert = 0;

  int ext_len = 0;
  uint16_t slice_flags = 0;
  uint32_t ext_word0 = 0;
  uint32_t ext_word1 = 0;
  uint32_t ext_word2 = 0;

  bool has(slice_flag flag) const { return slice_flags & flag; }
};

inline constexpr uint16_t no_temporal_id = 0xFFFF;

// The frame hash runs over the f_seq_id that each strip of the display holds, top to bottom,
// leaving out strips that have none. It multiplies first, like FNV-1.
inline constexpr uint32_t frame_hash_basis = 0x811C9DC5;
inline constexpr uint8_t no_version_id = 255;

constexpr uint32_t fnv_step(uint32_t hash, uint8_t id) { return hash * 16777619u ^ id; }

}  // namespace zarko
