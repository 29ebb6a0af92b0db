// What the image decoder is measured against: libjpeg-turbo and libpng, each from bytes in memory
// to pixels in the frame buffer's format.

#include <cstdio>  // which jpeglib.h needs before it
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstdlib>
#include <vector>

#include "bench/pictures.h"

namespace zarko::bench {
namespace {

using testbed::picture;
using file_bytes = std::vector<uint8_t>;

// Quality 90, 4:4:4. The library ends the process on an error.
file_bytes to_jpeg(picture image) {
  jpeg_error_mgr errors;
  jpeg_compress_struct jpeg{.err = jpeg_std_error(&errors)};
  jpeg_create_compress(&jpeg);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &buffer, &size);
  jpeg.image_width = image.width;
  jpeg.image_height = image.height;
  jpeg.input_components = sizeof(uint32_t);
  jpeg.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 90, TRUE);
  jpeg.comp_info[0].h_samp_factor = jpeg.comp_info[0].v_samp_factor = 1;

  jpeg_start_compress(&jpeg, TRUE);
  while (jpeg.next_scanline < image.height) {
    auto* row = reinterpret_cast<JSAMPROW>(&image.at(0, jpeg.next_scanline));
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  file_bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

void photo_jpeg(benchmark::State& state) {
  static const file_bytes file = to_jpeg(photograph());
  picture frame = picture::filled(photograph().width, photograph().height);
  std::vector<JSAMPROW> rows;
  for (uint32_t y = 0; y < frame.height; ++y) {
    rows.push_back(reinterpret_cast<JSAMPROW>(&frame.at(0, y)));
  }

  jpeg_error_mgr errors;
  jpeg_decompress_struct jpeg{.err = jpeg_std_error(&errors)};
  jpeg_create_decompress(&jpeg);
  for (auto _ : state) {
    jpeg_mem_src(&jpeg, file.data(), file.size());
    jpeg_read_header(&jpeg, TRUE);
    jpeg.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&jpeg);
    for (uint32_t y = 0; y < frame.height;)
      y += jpeg_read_scanlines(&jpeg, &rows[y], frame.height - y);
    jpeg_finish_decompress(&jpeg);
  }
  jpeg_destroy_decompress(&jpeg);
  constexpr double recognisable = 20;
  check_picture(state, frame, photograph(), recognisable, file.size());
}
BENCHMARK(photo_jpeg)->Unit(benchmark::kMillisecond);

// Eight bits of red, green and blue, with the library's own choice of filters and compression.
file_bytes to_png(const picture& image) {
  const std::vector<uint8_t> rgb = testbed::rgb_bytes(image);
  png_image png{.version = PNG_IMAGE_VERSION,
                .width = image.width,
                .height = image.height,
                .format = PNG_FORMAT_RGB};
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  file_bytes file(size);
  const bool written =
      png_image_write_to_memory(&png, file.data(), &size, 0, rgb.data(), 0, nullptr);
  file.resize(written ? size : 0);
  return file;
}

void text_png(benchmark::State& state) {
  static const file_bytes file = to_png(text_page());
  picture frame = picture::filled(text_page().width, text_page().height);
  for (auto _ : state) {
    png_image png{.version = PNG_IMAGE_VERSION};
    png_image_begin_read_from_memory(&png, file.data(), file.size());
    png.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&png, nullptr, frame.pixels.data(), 0, nullptr);
  }
  check_picture(state, frame, text_page(), exact, file.size());
}
BENCHMARK(text_png)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarko::bench
