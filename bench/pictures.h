// What the image benchmarks decode, and the check of what they have decoded.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <limits>

#include "testbed/picture/picture.h"

namespace zarko::bench {

// Both are 1920 x 1080.
const testbed::picture& photograph();
const testbed::picture& text_page();

// The photograph four times, at 3840 x 2160.
const testbed::picture& photograph_4k();

inline constexpr double photo_decibels = 38;
inline constexpr double exact = std::numeric_limits<double>::infinity();

// Fails the benchmark unless the picture is that good, and adds its quality and size to the report.
void check_picture(benchmark::State& state, testbed::picture_view decoded,
                   testbed::picture_view original, double decibels, size_t coded_bytes);

}  // namespace zarko::bench
