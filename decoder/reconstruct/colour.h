// From the wavelet's samples to pixels. Luma runs from -256 (black) to 255, and the server chooses
// how much each chroma sample weighs.
//
// Residuals build on these pixels, so every bit counts. The plain and the SSE2 form agree exactly
// for scales up to 128, on all samples that a picture can produce.
#pragma once

#include <algorithm>
#include <cstdint>

#include "decoder/format/geometry.h"
#include "decoder/records.h"

namespace zarko {

inline constexpr uint32_t colour_bits = 0xFFFFFF;

struct colour_scales {
  int16_t blue = 0;
  int16_t red = 0;

  // The wire has a byte for each.
  static colour_scales of(const coding_parameters& config) {
    return {static_cast<uint8_t>(config.colour_scale_b),
            static_cast<uint8_t>(config.colour_scale_r)};
  }
};

constexpr uint32_t clamp_to_byte(int32_t value) { return std::clamp(value, 0, 255); }

constexpr uint32_t convert_pixel(int32_t y, int32_t cb, int32_t cr, colour_scales scales) {
  const int32_t luma = (2 * y + 512) * 64;
  const int32_t blue = (2 * cb * scales.blue + luma) >> 8;
  const int32_t red = (2 * cr * scales.red + luma) >> 8;
  const int32_t green = ((2 * y + 510 - ((77 * red + 30 * blue + 32) >> 6)) * 55 + 64) >> 7;
  return clamp_to_byte(red) << 16 | clamp_to_byte(green) << 8 | clamp_to_byte(blue);
}

constexpr uint32_t convert_pixel(const sample_planes& samples, int pixel, colour_scales scales) {
  return convert_pixel(samples[0][pixel], samples[1][pixel], samples[2][pixel], scales);
}

void convert_block_plain(const sample_planes& samples, colour_scales scales, pixel_block& pixels);
void convert_block_sse2(const sample_planes& samples, colour_scales scales, pixel_block& pixels);

// Adds to one component, which wraps round. The cache-hit marks are made with it.
constexpr uint32_t brighten(uint32_t pixel, int component_shift) {
  const uint32_t component = 0xFFu << component_shift;
  return (pixel & ~component) | ((pixel + (48u << component_shift)) & component);
}

inline constexpr int blue_shift = 0;
inline constexpr int green_shift = 8;
inline constexpr int red_shift = 16;

}  // namespace zarko
