// The reversible 5-3 lifting steps of ISO/IEC 15444-1, on a sequence of odd length. They differ
// from the standard's at the two ends, where the missing detail counts as 0 instead of being
// mirrored.
//
// Sample is int16_t, or a vector of them for several sequences at once.
#pragma once

#include <array>
#include <cstddef>

#include "decoder/tile/lattice.h"

namespace zarko {
namespace lifting {

template <typename Sample, size_t Length>
[[gnu::always_inline]] inline auto prediction(const std::array<Sample, Length>& y, size_t odd) {
  return (y[odd - 1] + y[odd + 1]) >> 1;
}

template <typename Sample, size_t Length>
[[gnu::always_inline]] inline auto update(const std::array<Sample, Length>& y, size_t even) {
  const Sample left = even > 0 ? y[even - 1] : Sample{};
  const Sample right = even + 1 < Length ? y[even + 1] : Sample{};
  return (left + right + 2) >> 2;
}

}  // namespace lifting

template <typename Sample, size_t Length>
[[gnu::always_inline]] inline void forward_lift(std::array<Sample, Length>& y) {
#pragma GCC unroll 8
  for (size_t i = 1; i < Length; i += 2) y[i] -= lifting::prediction(y, i);
#pragma GCC unroll 8
  for (size_t i = 0; i < Length; i += 2) y[i] += lifting::update(y, i);
}

template <typename Sample, size_t Length>
[[gnu::always_inline]] inline void inverse_lift(std::array<Sample, Length>& y) {
#pragma GCC unroll 8
  for (size_t i = 0; i < Length; i += 2) y[i] -= lifting::update(y, i);
#pragma GCC unroll 8
  for (size_t i = 1; i < Length; i += 2) y[i] += lifting::prediction(y, i);
}

enum class transform { forward, inverse };

template <transform Way, typename Sample, size_t Length>
[[gnu::always_inline]] inline void lift(std::array<Sample, Length>& y) {
  if constexpr (Way == transform::forward) {
    forward_lift(y);
  } else {
    inverse_lift(y);
  }
}

// The order of the eight steps. Steps::run<Way, Level, Direction>(store) lifts every line of one.
template <typename Steps, transform Way, int Level = 1>
void lift_levels(band_store& store) {
  if constexpr (Way == transform::forward) {
    Steps::template run<Way, Level, along::rows>(store);
    Steps::template run<Way, Level, along::columns>(store);
  }
  if constexpr (Level < wavelet_levels) lift_levels<Steps, Way, Level + 1>(store);
  if constexpr (Way == transform::inverse) {
    Steps::template run<Way, Level, along::columns>(store);
    Steps::template run<Way, Level, along::rows>(store);
  }
}

}  // namespace zarko
