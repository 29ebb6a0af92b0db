// What the decoder keeps of one strip of one display.
//
// There are two planes of pixels. For each column pair, a bit of a plane-select mask says which of
// them is shown; a slice writes only the other, and the bit flips when the slice completes. So the
// host's picture and other strips' motion can be read from the shown plane while a slice decodes,
// and a slice that fails spoils nothing that is shown. All else in a frame store is touched only by
// the one slice that is in flight for the strip.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "decoder/format/block_state.h"
#include "decoder/format/geometry.h"
#include "decoder/stream/compression.h"
#include "decoder/stream/prefilter.h"

namespace zarko {

struct sZUVO_IMG_DECODER_MB_STATE {
  mb_block_states block_state{};
  mb_bits picture_mask{};   // the pixels that the wavelet coded and no residual has made exact
  sample_planes samples{};  // theirs, as the last pass left them
};

struct sZUVO_IMG_DECODER_FRAME_STORE {
  sZUVO_IMG_DECODER_FRAME_STORE(int mb_columns, bool colour_uncompressed)
      : columns(mb_columns),
        plane_a(columns * strip_mb_rows),
        plane_b(columns * strip_mb_rows),
        mb_states(columns * strip_mb_rows) {
    if (colour_uncompressed) {
      decompressor = std::make_unique<NullStreamDecompressor>();
    } else {
      decompressor = std::make_unique<ZlibStreamDecompressor>();
    }
  }

  // Of a macroblock in the three vectors.
  static int index(int mb_x, int mb_y) { return strip_mb_rows * mb_x + mb_y; }

  int columns;
  std::vector<pixel_block> plane_a;
  std::vector<pixel_block> plane_b;
  std::vector<sZUVO_IMG_DECODER_MB_STATE> mb_states;

  std::unique_ptr<StreamDecompressor> decompressor;
  Prefilter prefilter;

  uint8_t last_f_seq = 0;
  uint8_t epoch = 0;  // counts the wraps of f_seq_id, so that cached tiles keep distinct names
};

inline sZUVO_IMG_DECODER_MB_STATE& frame_store_mb_state(sZUVO_IMG_DECODER_FRAME_STORE& store,
                                                        int mb_x, int mb_y) {
  return store.mb_states[store.index(mb_x, mb_y)];
}

inline const pixel_block& frame_store_shown_block(const sZUVO_IMG_DECODER_FRAME_STORE& store,
                                                  const column_mask& plane_select, int mb_x,
                                                  int mb_y) {
  return (plane_select[mb_x / 2] ? store.plane_b : store.plane_a)[store.index(mb_x, mb_y)];
}

inline pixel_block& frame_store_target_block(sZUVO_IMG_DECODER_FRAME_STORE& store,
                                             const column_mask& plane_select, int mb_x, int mb_y) {
  return (plane_select[mb_x / 2] ? store.plane_a : store.plane_b)[store.index(mb_x, mb_y)];
}

}  // namespace zarko
