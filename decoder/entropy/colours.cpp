// Decoding text and object colours.

#include "decoder/entropy/colours.h"

#include <optional>

namespace zarko {

// Gives colours to the pixels that a quadrant's masks mark as text or object. A painter decodes
// each colour against the last one it gave to the same pixel column, so its palette and column
// colours must be reset together when a slice starts. Text in a lossless slice bypasses the
// palette: its colours are taken from the inflated bytes at once, or only its positions are noted
// and the colours are filled in after the strip.
void palette_painter::reset() {
  palette_.reset_colours();
  palette_.reset_levels();
  column_colour_.fill(initial_colour);
}

[[gnu::flatten]] void palette_painter::paint_each(int quadrant, quadrant_bits pixels,
                                                  pixel_block& colours) {
  for_each_pixel(quadrant, pixels, [&](unsigned pixel) {
    uint32_t& column = column_colour_[pixel % mb_size];
    // The old column colour is the reference for this decode, and the result replaces it for the
    // next pixel in that column.
    colours[pixel] = column = palette_.decode_colour(column);
  });
}

// Only the first pixel reads a colour, so an empty mask reads none.
void palette_painter::paint_alike(int quadrant, quadrant_bits pixels, pixel_block& colours) {
  std::optional<uint32_t> colour;
  for_each_pixel(quadrant, pixels, [&](unsigned pixel) {
    uint32_t& column = column_colour_[pixel % mb_size];
    if (!colour) colour = palette_.decode_colour(column);
    // The one colour is stored in each column it touches, so that later quadrants find it as their
    // reference.
    colours[pixel] = column = *colour;
  });
}

void cSW_CLIENT_TEXT::decode_palette(const sZUVO_IMG_DECODER_BLOCK& block,
                                     sZUVO_IMG_DECODER_MB_CONTEXT& mb) {
  const quadrant_bits pixels = mb.masks[block.quadrant].text;
  if (block.flags[text_single_colour]) {
    paint_alike(block.quadrant, pixels, mb.colour);
  } else {
    paint_each(block.quadrant, pixels, mb.colour);
  }
}

void cSW_CLIENT_TEXT::decode_lossless(const sZUVO_IMG_DECODER_BLOCK& block,
                                      sZUVO_IMG_DECODER_MB_CONTEXT& mb, lossless_colours& bytes) {
  const quadrant_bits pixels = mb.masks[block.quadrant].text;
  if (block.flags[text_single_colour]) {
    const uint32_t colour = bytes.next();  // even for an empty mask
    for_each_pixel(block.quadrant, pixels, [&](unsigned pixel) { mb.colour[pixel] = colour; });
  } else {
    for_each_pixel(block.quadrant, pixels,
                   [&](unsigned pixel) { mb.colour[pixel] = bytes.next(); });
  }
}

void cSW_CLIENT_TEXT::collect_positions(const sZUVO_IMG_DECODER_BLOCK& block,
                                        const sZUVO_IMG_DECODER_MB_CONTEXT& mb,
                                        raster_positions& positions) {
  const quadrant_bits pixels = mb.masks[block.quadrant].text;
  // A macroblock is two bytes wide: quadrant 1 of macroblock 3 goes to byte column 7.
  const int column = 2 * block.mb_x + (block.quadrant & 1);
  for (int y = 0; y < quadrant_size; ++y) {
    // The lowest byte of the mask is the quadrant's top row, and the cast drops the rows below the
    // one wanted.
    positions[block.strip_row() + y][column] = static_cast<uint8_t>(pixels >> quadrant_size * y);
  }
}

}  // namespace zarko
