// Codes the picture of one macroblock: bit-planes of its wavelet coefficients, and then residuals.
//
// What the decoder holds is always the upper planes of these same coefficients, so nothing need be
// kept from one pass to the next but the block states.
#pragma once

#include "decoder/format/codes.h"
#include "decoder/tile/masked_lifting.h"
#include "decoder/tile/nonmasked_tile.h"
#include "testbed/encoder/bit_writer.h"

namespace zarko::testbed {

class wavelet_encoder {
 public:
  explicit wavelet_encoder(const coding_parameters& config);

  const coding_parameters& config() const { return config_; }

  // The calls below are about the macroblock that was loaded last.
  void load(const pixel_block& pixels, const mb_bits& inside);

  // False for a pattern so harsh that the decoder's arithmetic might saturate.
  bool in_range() const;

  void put_pass(const sZUVO_IMG_DECODER_PLANE_WINDOW& window, bit_writer& out);

  // What the decoder shows when it has every plane.
  pixel_block best_pixels();

 private:
  band_store cut_to(const sZUVO_IMG_DECODER_PLANE_WINDOW& window);

  const coding_parameters& config_;
  cSW_CLIENT_NONMASKED_TILE_SSE2 tile_;
  band_store coefficients_{};

  // For a macroblock that the edge of the picture cuts.
  mb_bits shape_{};
  masked_lifting lifting_{tile_shape{}};
  coefficient_tree tree_{};
};

// One of these serves one slice.
class residual_encoder {
 public:
  explicit residual_encoder(bit_writer& out) : out_(out) {}

  void encode(uint32_t shown, uint32_t exact);

 private:
  bit_writer& out_;
  adaptive_rice rice_;
};

}  // namespace zarko::testbed
