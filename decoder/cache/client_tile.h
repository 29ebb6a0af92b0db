// One cached tile of 2 x 2 macroblocks. A pixel that the wavelet is still refining is kept as its
// samples, so that the build can go on after a recall; any other is kept as it is shown.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/reconstruct/colour.h"
#include "decoder/reconstruct/frame_store.h"

namespace zarko {

class ClientTile {
 public:
  void store_mb(int column, int row, const sZUVO_IMG_DECODER_MB_STATE& state,
                const pixel_block& pixels);

  // Restores the pixels, the block states, the picture mask, and the samples that were kept.
  void get_mb_data(int column, int row, colour_scales scales, sZUVO_IMG_DECODER_MB_STATE& state,
                   pixel_block& pixels) const;

 private:
  struct macroblock {
    mb_block_states block_state;
    mb_bits picture_mask;

    // A pixel, or its three samples as signed fields of 11, 10 and 10 bits.
    std::array<uint32_t, mb_pixels> words;

    mb_bits packed_pixels() const;
  };

  std::array<std::array<macroblock, 2>, 2> macroblocks_;
};

}  // namespace zarko
