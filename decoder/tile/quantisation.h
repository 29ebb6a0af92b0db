// Between coefficients and the magnitudes that are coded: which bit-planes a pass adds, the cut
// that recovers the planes already received, and dequantisation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "decoder/format/block_state.h"
#include "decoder/records.h"
#include "decoder/tile/lattice.h"

namespace zarko {

// Between the cut and dequantisation, a lane of the band store is a sign and a magnitude.
inline constexpr uint16_t lane_sign = 0x8000;
inline constexpr uint16_t lane_magnitude = 0x7FFF;

inline constexpr int max_magnitude_planes = 11;  // in a valid stream
inline constexpr int max_band_shift = 15;        // a larger one makes its band 0

// A pass adds the magnitude bits from start - 1 down to end - 1; none if start is below end.
struct plane_range {
  int start = 0;
  int end = 1;

  uint16_t held_bits() const { return 0xFFFF << start & ((1 << max_magnitude_planes) - 1); }
};

using component_planes = std::array<plane_range, components>;

struct sZUVO_IMG_DECODER_PLANE_WINDOW {
  component_planes ll;  // the LL band may run some planes ahead
  plane_range details;

  plane_range at(int position, int component) const {
    return is_ll(position) ? ll[component] : details;
  }
};

// The planes by which a macroblock's step raises its quality; none if no pass runs.
std::optional<sZUVO_IMG_DECODER_PLANE_WINDOW> plane_window_of(const mb_step& step,
                                                              const coding_parameters& config);

class quantiser {
 public:
  void set_band_shifts(const band_shifts& table);
  int shift(int position, int component) const { return shifts_[position][component]; }

  // Coefficients become signs and the magnitude planes that were held before this pass.
  void scale_quant_coefs(band_store& store, const sZUVO_IMG_DECODER_PLANE_WINDOW& window) const;

  // And back. A magnitude that is not 0 lands `rounding` sixteenths into the step of its last
  // plane.
  void inv_scale_quant_coefs(band_store& store, const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                             uint32_t rounding) const;

 private:
  std::array<std::array<uint8_t, components>, mb_pixels> shifts_{};
};

}  // namespace zarko
