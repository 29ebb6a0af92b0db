// The plane window, and the plain cut and dequantisation that both kinds of tile share.

#include "decoder/tile/quantisation.h"

#include <cstdlib>

namespace zarko {
namespace {

uint16_t cut_coef(int value, int shift, plane_range planes) {
  if (shift > max_band_shift) return 0;
  const uint16_t magnitude = std::abs(value) >> shift & planes.held_bits();
  return magnitude != 0 && value < 0 ? magnitude | lane_sign : magnitude;
}

uint32_t dequant_coef(uint16_t lane, int shift, plane_range planes, uint32_t rounding) {
  const uint32_t magnitude = lane & lane_magnitude;
  if (magnitude == 0 || shift > max_band_shift) return 0;
  const uint32_t value = (16 * magnitude + (rounding << (planes.end - 1))) << shift >> 4;
  return lane & lane_sign ? -value : value;
}

// Both conversions leave a zero as it is, and most coefficients are zero.
template <typename Convert>
void convert_nonzero(band_store& store, Convert convert) {
  for (int position = 0; position < mb_pixels; ++position) {
    coefficient& entry = store[position];
    if (std::bit_cast<uint64_t>(entry) == 0) continue;
    const auto lane = [&](int k) { return static_cast<int16_t>(convert(entry[k], position, k)); };
    entry = coefficient{lane(0), lane(1), lane(2), 0};
  }
}

}  // namespace

std::optional<sZUVO_IMG_DECODER_PLANE_WINDOW> plane_window_of(const mb_step& step,
                                                              const coding_parameters& config) {
  if (step.last_refresh < 0) return std::nullopt;
  constexpr int top_plane = full_wavelet_quality;
  constexpr int nothing_held = 22;
  const int start =
      step.any_refresh ? nothing_held : top_plane - step.old_state[step.last_refresh].quality;
  const int end = top_plane + 1 - step.new_state[step.last_refresh].quality;
  if (start < end) return std::nullopt;

  const auto ahead_by = [&](uint32_t planes) {
    const int extra = static_cast<int>(planes);
    return plane_range{std::clamp(start - extra, 0, +top_plane),
                       std::clamp(end - extra, 1, +top_plane)};
  };
  const plane_range chroma = ahead_by(config.ll_extra_planes_c);
  return {{.ll = {ahead_by(config.ll_extra_planes_y), chroma, chroma}, .details = ahead_by(0)}};
}

void quantiser::set_band_shifts(const band_shifts& table) {
  for (int position = 0; position < mb_pixels; ++position) {
    for (int k = 0; k < components; ++k)
      shifts_[position][k] = table[band_shift_index(position, k)];
  }
}

void quantiser::scale_quant_coefs(band_store& store,
                                  const sZUVO_IMG_DECODER_PLANE_WINDOW& window) const {
  convert_nonzero(store, [&](int16_t value, int position, int k) {
    return cut_coef(value, shift(position, k), window.at(position, k));
  });
}

void quantiser::inv_scale_quant_coefs(band_store& store,
                                      const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                      uint32_t rounding) const {
  convert_nonzero(store, [&](int16_t lane, int position, int k) {
    return dequant_coef(lane, shift(position, k), window.at(position, k), rounding);
  });
}

}  // namespace zarko
