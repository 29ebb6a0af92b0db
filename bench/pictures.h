// What the image benchmarks decode, and the check of what they have decoded.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "testbed/picture/picture.h"

namespace zarko::bench {

// All three are 1920 x 1080.
const testbed::picture& photograph();
const testbed::picture& text_page();
// A desktop: windows with text in several colours on a few backgrounds, frames and icons.
const testbed::picture& screen_page();

// The photograph scaled up to 3840 x 2160 with a smooth filter, so that no part repeats another.
const testbed::picture& photograph_4k();
// 3840 x 2160 with the photograph's own detail: four cuts of it at its own scale, one from each
// corner, side by side. The default photograph's cuts overlap, each shifted from the next: it is
// 2268 x 1512, and 41% of the picture's pixels are distinct.
const testbed::picture& photograph_4k_native();

inline constexpr double photo_decibels = 38;
inline constexpr double exact = std::numeric_limits<double>::infinity();

// The PNG benchmarks of each page, "text" and "colour_text", one for each exact way of writing it.
// Filled as the late benchmarks are added.
std::map<std::string, std::vector<std::string>>& png_benchmarks();

// What our first build of the photograph reaches, which the JPEG must match: it is coded and
// decoded once, on first use.
double photo_build_decibels();

// Fails the benchmark unless the picture is that good, and adds its quality and size to the report.
void check_picture(benchmark::State& state, testbed::picture_view decoded,
                   testbed::picture_view original, double decibels, size_t coded_bytes);

}  // namespace zarko::bench
