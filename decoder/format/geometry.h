// How a display is cut up. A strip is 64 rows; a slice codes one strip in macroblocks of 16 x 16,
// column after column and downwards in each; a macroblock is four quadrants of 8 x 8, numbered
// left to right, then top to bottom. Two macroblock columns are a pair, the unit of double
// buffering, and the upper or lower half of a pair is a tile, the unit of caching.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>

namespace zarko {

inline constexpr int quadrant_size = 8;
inline constexpr int mb_size = 16;
inline constexpr int tile_size = 32;
inline constexpr int strip_height = 64;

inline constexpr int mb_quadrants = 4;
inline constexpr int mb_pixels = mb_size * mb_size;
inline constexpr int strip_mb_rows = strip_height / mb_size;
inline constexpr int max_strips = 64;
inline constexpr int max_mb_columns = 256;
inline constexpr int max_strip_tiles = 256;

// How many units it takes to cover a length.
constexpr int units_in(int length, int unit) { return (length + unit - 1) / unit; }

constexpr int quadrant_x(int quadrant) { return quadrant_size * (quadrant & 1); }
constexpr int quadrant_y(int quadrant) { return quadrant_size * (quadrant >> 1); }
constexpr int quadrant_origin(int quadrant) {
  return mb_size * quadrant_y(quadrant) + quadrant_x(quadrant);
}

// A bit for each pair of macroblock columns.
using column_mask = std::bitset<max_mb_columns / 2>;

inline column_mask make_column_mask(int width) {
  const size_t pairs = units_in(width, tile_size);
  return ~(~column_mask{} << pairs);
}

// ---- Sets of pixels

// Of one quadrant: bit 8 * y + x, so the lowest bit is the first in coding order.
using quadrant_bits = uint64_t;
inline constexpr quadrant_bits whole_quadrant = ~quadrant_bits{0};

// Of one macroblock.
using mb_bits = std::array<quadrant_bits, mb_quadrants>;

constexpr bool is_whole(const mb_bits& pixels) {
  return (pixels[0] & pixels[1] & pixels[2] & pixels[3]) == whole_quadrant;
}

// The top left corner of a quadrant, up to 8 x 8.
constexpr quadrant_bits quadrant_corner(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const quadrant_bits row = width >= quadrant_size ? 0xFF : (1u << width) - 1;
  const quadrant_bits rows = height >= quadrant_size ? whole_quadrant : (1ull << 8 * height) - 1;
  return row * 0x0101010101010101 & rows;
}

// Calls visit(16 * y + x) for each pixel of the set, in coding order; x and y are the macroblock's.
template <typename Visit>
constexpr void for_each_pixel(int quadrant, quadrant_bits pixels, Visit visit) {
  const unsigned first = quadrant_origin(quadrant);
  for (; pixels != 0; pixels &= pixels - 1) {
    const unsigned bit = std::countr_zero(pixels);
    visit(first + bit + (bit & ~7u));
  }
}

template <typename Visit>
constexpr void for_each_pixel(const mb_bits& pixels, Visit visit) {
  for (int quadrant = 0; quadrant < mb_quadrants; ++quadrant) {
    for_each_pixel(quadrant, pixels[quadrant], visit);
  }
}

// ---- A macroblock's content, row after row

// 0x00RRGGBB
struct alignas(64) pixel_block : std::array<uint32_t, mb_pixels> {};

// Y, Cb and Cr, the wavelet's three components.
inline constexpr int components = 3;
struct alignas(16) sample_planes : std::array<std::array<int16_t, mb_pixels>, components> {};

}  // namespace zarko
