// The shape-adaptive form of the wavelet, in which only the pixels inside a shape take part. It
// yields as many coefficients as there are pixels:
//
//   - a detail with both neighbours is lifted as usual;
//   - one without its left neighbour is predicted from the right alone, and counts twice in that
//     one's update;
//   - one without its right neighbour is not predicted, but moves into that neighbour's place and
//     goes on as a smooth sample.
//
// So the shape changes with each step, and the inverse needs each step's shape again.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/tile/lattice.h"

namespace zarko {

class masked_lifting {
 public:
  explicit masked_lifting(const tile_shape& pixels) { propagate_mask(pixels); }

  // Where the coefficients lie.
  const tile_shape& coefficient_shape() const { return coefficient_shape_; }

  // Both ignore what lies outside the shape that they start from, and leave any value outside the
  // one that they end with.
  void forward_transform(band_store& store) const;
  void inverse_transform(band_store& store) const;

 private:
  // Rows, then columns, for each level from the finest.
  static constexpr int steps = 2 * wavelet_levels;

  void propagate_mask(const tile_shape& pixels);

  // For each step and each of its lines: bit i says that the i-th sample is present.
  std::array<std::array<uint16_t, mb_size>, steps> present_{};
  tile_shape coefficient_shape_{};
};

}  // namespace zarko
