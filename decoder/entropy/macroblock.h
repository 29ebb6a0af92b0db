// What the entropy stage finds out about a macroblock, and the inverse-transform stage builds its
// pixels from.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/format/contexts.h"
#include "decoder/format/geometry.h"

namespace zarko {

// Each pixel of a quadrant is at most one of text, object and picture: the last that claimed it.
struct quadrant_masks {
  quadrant_bits coded_map = 0;  // those, and the background pixels
  quadrant_bits text = 0;
  quadrant_bits object = 0;
  quadrant_bits picture = 0;

  void keep_only(quadrant_bits pixels) {
    text &= pixels;
    object &= pixels;
    picture &= pixels;
  }

  void claim(quadrant_bits quadrant_masks::*kind, quadrant_bits pixels) {
    keep_only(~pixels);
    this->*kind |= pixels;
    coded_map |= pixels;
  }

  quadrant_bits wavelet_coded(int mask_mode) const {
    return picture | (mask_mode >= 1 ? object : 0) | (mask_mode >= 2 ? text : 0);
  }
};

// One quadrant, as the feature decoders are asked to decode it.
struct sZUVO_IMG_DECODER_BLOCK {
  int mb_x = 0;
  int mb_y = 0;
  int quadrant = 0;
  block_flags flags;

  int strip_row() const { return mb_size * mb_y + quadrant_y(quadrant); }
};

struct sZUVO_IMG_DECODER_MB_CONTEXT {
  int mb_x = 0;
  int mb_y = 0;
  bool full = false;  // it lies wholly inside the slice
  std::array<block_flags, mb_quadrants> flags;
  std::array<quadrant_masks, mb_quadrants> masks;

  // Of the pixels that the wavelet does not code. It is cleared only when a slice starts.
  pixel_block colour{};

  bool any_changed() const {
    return flags[0][changed] || flags[1][changed] || flags[2][changed] || flags[3][changed];
  }

  bool all_picture() const {
    return flags[0][picture_full] && flags[1][picture_full] && flags[2][picture_full] &&
           flags[3][picture_full];
  }
};

}  // namespace zarko
