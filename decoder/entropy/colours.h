// The colours of text and object pixels, once the masks have said where those are.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/entropy/macroblock.h"
#include "decoder/entropy/palette.h"

namespace zarko {

// Colours from a palette of its own, whose reference colour is the last one that it gave to the
// same pixel column of any macroblock.
class palette_painter {
 public:
  explicit palette_painter(cSW_CLIENT_FIFO& fifo) : palette_(fifo) {}

  void reset();

 protected:
  void paint_each(int quadrant, quadrant_bits pixels, pixel_block& colours);
  void paint_alike(int quadrant, quadrant_bits pixels, pixel_block& colours);

 private:
  cSW_CLIENT_PALETTE palette_;
  std::array<uint32_t, mb_size> column_colour_{};
};

// The text pixels of a strip whose colours follow after its last macroblock, row after row: a byte
// for each eight pixels, the leftmost in its lowest bit.
using raster_positions = std::array<std::array<uint8_t, 2 * max_mb_columns>, strip_height>;

// All for a painted quadrant that has text.
class cSW_CLIENT_TEXT : public palette_painter {
 public:
  using palette_painter::palette_painter;

  void decode_palette(const sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb);
  static void decode_lossless(const sZUVO_IMG_DECODER_BLOCK& block,
                              sZUVO_IMG_DECODER_MB_CONTEXT& mb, lossless_colours& bytes);
  static void collect_positions(const sZUVO_IMG_DECODER_BLOCK& block,
                                const sZUVO_IMG_DECODER_MB_CONTEXT& mb,
                                raster_positions& positions);
};

class cSW_CLIENT_OBJECT : public palette_painter {
 public:
  using palette_painter::palette_painter;

  // In the other mask modes the wavelet codes objects.
  void decode(const sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb,
              int mask_mode) {
    const quadrant_bits pixels = mb.masks[block.quadrant].object;
    if (mask_mode == 0 && pixels != 0) paint_each(block.quadrant, pixels, mb.colour);
  }
};

}  // namespace zarko
