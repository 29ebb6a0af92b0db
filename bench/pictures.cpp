// Making the benchmarks' pictures. Each is drawn the same way every time.

#include "bench/pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/figures.h"
#include "testbed/encoder/desktop.h"

namespace zarko::bench {
namespace {

using testbed::picture;

constexpr int width = 1920;
constexpr int height = 1080;

// The part of the picture from (left, top), repeated where it runs out.
picture cut(const picture& from, uint32_t left, uint32_t top, uint32_t new_width,
            uint32_t new_height) {
  picture image = picture::filled(new_width, new_height);
  for (uint32_t y = 0; y < new_height; ++y) {
    for (uint32_t x = 0; x < new_width; ++x) {
      image.at(x, y) = from.at((left + x) % from.width, (top + y) % from.height);
    }
  }
  return image;
}

picture repeated(const picture& tile, uint32_t new_width, uint32_t new_height) {
  return cut(tile, 0, 0, new_width, new_height);
}

// Four cuts of the photograph at its own scale, one from each corner, side by side.
picture four_corners(const picture& from) {
  const uint32_t right = from.width > width ? from.width - width : 0;
  const uint32_t bottom = from.height > height ? from.height - height : 0;
  picture image = picture::filled(2 * width, 2 * height);
  for (const auto& [across, down] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
    const picture corner = cut(from, across * right, down * bottom, width, height);
    for (uint32_t y = 0; y < height; ++y) {
      std::ranges::copy(std::span{corner.pixels}.subspan(size_t{y} * width, width),
                        &image.at(across * width, down * height + y));
    }
  }
  return image;
}

// Catmull-Rom weights of the four samples around a place that lies `t` past the second.
std::array<float, 4> cubic_weights(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
          (t3 - t2) / 2};
}

// Twice as wide and twice as high, each output pixel centred between the input's, bicubic.
picture doubled(const picture& image) {
  const auto sample = [](const picture& from, int x, int y, int shift) {
    x = std::clamp<int>(x, 0, from.width - 1);
    y = std::clamp<int>(y, 0, from.height - 1);
    return static_cast<float>(from.at(x, y) >> shift & 0xFF);
  };
  // An output pixel 2i or 2i + 1 lies at i - 1/4 or i + 1/4 of the input: three quarters past
  // i - 1, or a quarter past i.
  const std::array<std::array<float, 4>, 2> weights{cubic_weights(0.75f), cubic_weights(0.25f)};
  const auto first_of = [](int out) { return out / 2 - 2 + out % 2; };
  picture result = picture::filled(2 * image.width, 2 * image.height);
  for (uint32_t y = 0; y < result.height; ++y) {
    const auto& down = weights[y % 2];
    for (uint32_t x = 0; x < result.width; ++x) {
      const auto& across = weights[x % 2];
      uint32_t pixel = 0;
      for (const int shift : {0, 8, 16}) {
        float level = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            level += down[j] * across[i] *
                     sample(image, first_of(static_cast<int>(x)) + i,
                            first_of(static_cast<int>(y)) + j, shift);
          }
        }
        pixel |= static_cast<uint32_t>(std::clamp(std::lround(level), 0L, 255L)) << shift;
      }
      result.at(x, y) = pixel;
    }
  }
  return result;
}

const picture& photograph_file() {
  static const picture file = [] {
    auto read = testbed::read_png(options.picture);
    if (!read) throw std::runtime_error{"cannot read " + options.picture.string()};
    return std::move(*read);
  }();
  return file;
}

}  // namespace

const picture& photograph() {
  static const picture image = repeated(photograph_file(), width, height);
  return image;
}

const picture& text_page() {
  static const picture image = testbed::draw_text_page(width, height);
  return image;
}

const picture& screen_page() {
  static const picture image = testbed::draw_work_desktop();
  return image;
}

const picture& photograph_4k() {
  static const picture image = doubled(photograph());
  return image;
}

const picture& photograph_4k_native() {
  static const picture image = four_corners(photograph_file());
  return image;
}

std::map<std::string, std::vector<std::string>>& png_benchmarks() {
  static std::map<std::string, std::vector<std::string>> names;
  return names;
}

void check_picture(benchmark::State& state, testbed::picture_view decoded,
                   testbed::picture_view original, double decibels, size_t coded_bytes) {
  const double quality = testbed::psnr(decoded, original);
  if (quality < decibels) {
    const std::string where = testbed::first_difference(decoded, original).value_or("");
    state.SkipWithError(("the decoded picture is not good enough: " + where).c_str());
  }
  if (quality != exact) state.counters["dB"] = quality;
  state.counters["bytes"] = static_cast<double>(coded_bytes);
}

}  // namespace zarko::bench
