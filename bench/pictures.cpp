// Making the benchmarks' pictures.

#include "bench/pictures.h"

#include <random>
#include <stdexcept>

#include "bench/figures.h"
#include "testbed/encoder/canvas.h"

namespace zarko::bench {
namespace {

using testbed::picture;

constexpr int width = 1920;
constexpr int height = 1080;

picture repeated(const picture& tile, uint32_t new_width, uint32_t new_height) {
  picture image = picture::filled(new_width, new_height);
  for (uint32_t y = 0; y < new_height; ++y) {
    for (uint32_t x = 0; x < new_width; ++x) {
      image.at(x, y) = tile.at(x % tile.width, y % tile.height);
    }
  }
  return image;
}

picture read_photograph() {
  const auto file = testbed::read_png(options.picture);
  if (!file) throw std::runtime_error{"cannot read " + options.picture.string()};
  return repeated(*file, width, height);
}

// Black on white from edge to edge, in made-up words with the letter frequencies of English.
picture draw_text_page() {
  constexpr std::string_view letters =
      "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffgg"
      "yyppbvkjxqz";
  constexpr int line_pitch = 16;
  const testbed::font type{testbed::typeface::sans, 13};
  picture page = picture::filled(width, height, 0xFFFFFF);
  std::mt19937 random;
  for (int baseline = 14; baseline < height; baseline += line_pitch) {
    for (int x = 4; x < width;) {
      std::string word(2 + random() % 7, ' ');
      for (char& letter : word) letter = letters[random() % letters.size()];
      if (random() % 10 == 0) word[0] += 'A' - 'a';
      x = type.draw(page, x, baseline, word + (random() % 8 == 0 ? ", " : " "), 0);
    }
  }
  return page;
}

}  // namespace

const picture& photograph() {
  static const picture image = read_photograph();
  return image;
}

const picture& text_page() {
  static const picture image = draw_text_page();
  return image;
}

const picture& photograph_4k() {
  static const picture image = repeated(photograph(), 2 * width, 2 * height);
  return image;
}

void check_picture(benchmark::State& state, testbed::picture_view decoded,
                   testbed::picture_view original, double decibels, size_t coded_bytes) {
  const double quality = testbed::psnr(decoded, original);
  if (quality < decibels) state.SkipWithError("the decoded picture is not good enough");
  if (quality != exact) state.counters["dB"] = quality;
  state.counters["bytes"] = static_cast<double>(coded_bytes);
}

}  // namespace zarko::bench
