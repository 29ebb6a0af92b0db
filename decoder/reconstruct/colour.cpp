// Colour conversion of a whole macroblock.

#include "decoder/reconstruct/colour.h"

#include <emmintrin.h>

namespace zarko {

void convert_block_plain(const sample_planes& samples, colour_scales scales, pixel_block& pixels) {
  for (int i = 0; i < mb_pixels; ++i) pixels[i] = convert_pixel(samples, i, scales);
}

// The arithmetic of convert_pixel, rearranged so that it fits 16-bit lanes.
void convert_block_sse2(const sample_planes& samples, colour_scales scales, pixel_block& pixels) {
  const auto all = [](int value) { return _mm_set1_epi16(static_cast<int16_t>(value)); };
  // Scale and chroma each carry a factor of 32, and mulhi drops 16 bits, which leaves scale *
  // chroma >> 6. Scale 64 with chroma 10 gives 2048 * 320 >> 16 = 10.
  const __m128i scale_b_x32 = all(scales.blue * 32);
  const __m128i scale_r_x32 = all(scales.red * 32);

  for (int i = 0; i < mb_pixels; i += 8) {
    const auto load_plane = [&](int k) {
      // Aligned loads rely on the alignment of sample_planes and on i advancing by 16 bytes a
      // round.
      return _mm_load_si128(reinterpret_cast<const __m128i*>(&samples[k][i]));
    };
    const __m128i y = _mm_adds_epi16(load_plane(0), all(255));
    const __m128i luma = _mm_adds_epi16(y, all(1));
    const auto with_chroma = [luma](__m128i chroma, __m128i scale) {
      const __m128i weighted = _mm_mulhi_epi16(scale, _mm_slli_epi16(chroma, 5));
      return _mm_srai_epi16(_mm_adds_epi16(weighted, luma), 1);
    };
    const __m128i blue = with_chroma(load_plane(1), scale_b_x32);
    const __m128i red = with_chroma(load_plane(2), scale_r_x32);

    // 77 times red is 64 times plus 13 times.
    __m128i others = _mm_adds_epi16(_mm_mullo_epi16(red, all(13)), all(32));
    others = _mm_adds_epi16(others, _mm_mullo_epi16(blue, all(30)));
    // Red is added whole after the shift because 77 * red would pass 32767 from red 426 on, while
    // 13 * red stays small.
    others = _mm_adds_epi16(_mm_srai_epi16(others, 6), red);
    __m128i green = _mm_slli_epi16(_mm_subs_epi16(_mm_slli_epi16(y, 1), others), 1);
    green = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(green, all(55 << 9)), all(1)), 1);

    // Packing clamps to 0..255, and only now, so green was worked out from unclamped blue and red.
    // The unpacking then interleaves the bytes as blue, green, red, zero, which is 0x00RRGGBB in
    // little-endian order.
    const __m128i blue_red = _mm_packus_epi16(blue, red);
    const __m128i green_zero = _mm_packus_epi16(green, _mm_setzero_si128());
    const __m128i lower = _mm_unpacklo_epi8(blue_red, green_zero);
    const __m128i upper = _mm_unpackhi_epi8(blue_red, green_zero);
    _mm_store_si128(reinterpret_cast<__m128i*>(&pixels[i]), _mm_unpacklo_epi16(lower, upper));
    _mm_store_si128(reinterpret_cast<__m128i*>(&pixels[i + 4]), _mm_unpackhi_epi16(lower, upper));
  }
}

}  // namespace zarko
