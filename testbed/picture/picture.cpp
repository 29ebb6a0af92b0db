// Pictures and their PNG files, through libpng's simplified interface.

#include "testbed/picture/picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zarko::testbed {
namespace {

// The top byte of a pixel carries no colour, and comparisons leave it out.
constexpr uint32_t colour_bits = 0x00FFFFFF;
constexpr size_t bytes_per_pixel = 3;

bool same_size(picture_view a, picture_view b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

std::optional<picture> read_png(const std::filesystem::path& path) {
  png_image png{.version = PNG_IMAGE_VERSION};
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  // Set between the two libpng calls, this has the file's own format converted to three 8-bit
  // channels.
  png.format = PNG_FORMAT_RGB;
  picture image = picture::filled(png.width, png.height);
  std::vector<uint8_t> rgb(image.pixels.size() * bytes_per_pixel);
  // A row stride of 0 means rows packed without padding, which lets the loop below step straight
  // through.
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return std::nullopt;

  const uint8_t* from = rgb.data();
  for (uint32_t& pixel : image.pixels) {
    // Bytes 0x12, 0x34, 0x56 become 0x123456.
    pixel = from[0] << 16 | from[1] << 8 | from[2];
    from += bytes_per_pixel;
  }
  return image;
}

std::vector<uint8_t> rgb_bytes(picture_view image) {
  std::vector<uint8_t> rgb;
  rgb.reserve(image.pixels.size() * bytes_per_pixel);
  for (const uint32_t pixel : image.pixels) {
    for (const int shift : {16, 8, 0}) rgb.push_back(static_cast<uint8_t>(pixel >> shift));
  }
  return rgb;
}

bool write_png(const std::filesystem::path& path, picture_view image) {
  const std::vector<uint8_t> rgb = rgb_bytes(image);
  png_image png{.version = PNG_IMAGE_VERSION,
                .width = image.width,
                .height = image.height,
                .format = PNG_FORMAT_RGB};
  return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr);
}

picture crop(picture_view image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // Clips the part to the image: 20 columns from x = 90 of 100 leave 10, and x = 150 leaves none.
  // The inner min keeps the unsigned subtraction from wrapping.
  picture part = picture::filled(std::min(width, image.width - std::min(x, image.width)),
                                 std::min(height, image.height - std::min(y, image.height)));
  for (uint32_t row = 0; row < part.height; ++row) {
    for (uint32_t column = 0; column < part.width; ++column) {
      part.at(column, row) = image.at(x + column, y + row);
    }
  }
  return part;
}

std::optional<std::string> first_difference(picture_view actual, picture_view expected) {
  char text[96];
  // Comes first because the index below gives a true position only if both pictures have the same
  // width.
  if (!same_size(actual, expected)) {
    std::snprintf(text, sizeof text, "the picture is %u x %u, not %u x %u", actual.width,
                  actual.height, expected.width, expected.height);
    return text;
  }
  const auto [is, should_be] =
      std::ranges::mismatch(actual.pixels, expected.pixels,
                            [](uint32_t a, uint32_t b) { return !((a ^ b) & colour_bits); });
  if (is == actual.pixels.end()) return std::nullopt;

  // Pixels lie row by row, so index 205 in a picture 100 wide is (5, 2).
  const size_t index = is - actual.pixels.begin();
  std::snprintf(text, sizeof text, "pixel (%zu, %zu) is #%06x, not #%06x", index % actual.width,
                index / actual.width, *is & colour_bits, *should_be & colour_bits);
  return text;
}

// Peak signal-to-noise ratio in decibels over the three colour channels; higher means more alike.
// Pictures of different sizes give 0.
double psnr(picture_view a, picture_view b) {
  if (!same_size(a, b)) return 0;
  uint64_t squares = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (const int shift : {16, 8, 0}) {
      // Both bytes are promoted to int, so the difference may be negative before it is squared.
      const int error =
          static_cast<uint8_t>(a.pixels[i] >> shift) - static_cast<uint8_t>(b.pixels[i] >> shift);
      squares += error * error;
    }
  }
  // Equal pictures have no error to divide by.
  if (squares == 0) return std::numeric_limits<double>::infinity();
  const double mean = static_cast<double>(squares) / (a.pixels.size() * bytes_per_pixel);
  // If every channel is off by 5, the mean is 25 and the result about 34.15.
  return 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace zarko::testbed
