// Pictures in the frame buffer's pixel format, their PNG files, and how far two of them differ.
// It uses nothing of the library, so the host application may link it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarko::testbed {

// Pixels are 0x00RRGGBB, row after row. Nothing here reads their top byte.
struct picture_view {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint32_t> pixels;

  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

struct picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;

  static picture filled(uint32_t width, uint32_t height, uint32_t colour = 0) {
    return {width, height, std::vector<uint32_t>(size_t{width} * height, colour)};
  }

  uint32_t& at(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }

  operator picture_view() const { return {width, height, pixels}; }
};

// Red, green and blue for each pixel.
std::vector<uint8_t> rgb_bytes(picture_view image);

// Any kind of PNG; what is transparent is laid over black.
std::optional<picture> read_png(const std::filesystem::path& path);
[[nodiscard]] bool write_png(const std::filesystem::path& path, picture_view image);

// As much of the rectangle as lies inside the picture.
picture crop(picture_view image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// None when the two are equal; else where they first differ, in words.
std::optional<std::string> first_difference(picture_view actual, picture_view expected);

// Peak signal-to-noise ratio in decibels, over red, green and blue: infinite for equal pictures,
// and 0 for pictures of different sizes.
double psnr(picture_view a, picture_view b);

}  // namespace zarko::testbed
