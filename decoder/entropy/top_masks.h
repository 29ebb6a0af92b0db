// The masks that say which pixels of a quadrant are text, object or picture: one decision for each
// pixel, in the context of the same mask above it and to its left.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/entropy/arith_decoder.h"
#include "decoder/entropy/macroblock.h"
#include "decoder/stream/packet_manager.h"

namespace zarko {

class cSW_CLIENT_TOP_MASKS {
 public:
  cSW_CLIENT_TOP_MASKS(const coding_parameters& config, const sZUVO_IMG_DECODER_SLICE& slice,
                       slice_streams& streams);

  void reset();
  void reset_history() { history_ = {}; }
  void shift_history();  // after each macroblock column
  void finish_segment();

  // For a painted quadrant.
  void decode(const sZUVO_IMG_DECODER_BLOCK& block, quadrant_masks& masks);

 private:
  // A word for each row: the previous macroblock column in its upper half and this one in its
  // lower, leftmost pixel highest. Two rows of zeros lie above the strip.
  static constexpr int rows_above = 2;
  using mask_history = std::array<uint32_t, rows_above + strip_height>;

  quadrant_bits decode_binary_mask(mask_kind kind, int model, const sZUVO_IMG_DECODER_BLOCK& block);
  quadrant_bits decode_combined_mask(const sZUVO_IMG_DECODER_BLOCK& block);
  quadrant_bits fill_picture(const sZUVO_IMG_DECODER_BLOCK& block);

  template <int Model>
  quadrant_bits decode_with_model(mask_kind kind, const sZUVO_IMG_DECODER_BLOCK& block);

  const coding_parameters& config_;
  const sZUVO_IMG_DECODER_SLICE& slice_;
  cSW_CLIENT_ARITH_DECODER text_object_arith_;
  cSW_CLIENT_ARITH_DECODER combined_arith_;
  std::array<std::array<sZUVO_IMG_DECODER_ARITH_CTX, contexts_per_mask_kind>, mask_kinds> contexts_;
  std::array<mask_history, mask_kinds> history_{};
};

}  // namespace zarko
