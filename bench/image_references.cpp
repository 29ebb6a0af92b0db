// What the image decoder is measured against: libjpeg-turbo and libpng, each from bytes in memory
// to pixels in the frame buffer's format, each with its picture coded as well as it can be for the
// same quality, and decoded on its fastest path.
//
// The JPEG takes the quality whose PSNR lies nearest at or above that of our first build. It is
// coded with full-resolution chroma, as ours is, and with chroma halved each way, which is
// libjpeg-turbo's default; each is decoded with the accurate integer transform and with the fast
// one (and for halved chroma, plain upsampling), the quality being searched for each. The PNG is
// written in each colour type that holds the page exactly (grey, palette or RGB), with and without
// filters, at the fastest and at the strongest compression; each file is decoded and checked, and
// the figure takes the fastest. The smallest is reported beside it.

#include <cstdio>  // which jpeglib.h needs before it
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/pictures.h"

namespace zarko::bench {
namespace {

using testbed::picture;
using file_bytes = std::vector<uint8_t>;

// ---- JPEG. The library ends the process on an error.

struct jpeg_coding {
  bool halved_chroma = false;
  bool fast = false;  // the fast integer transform, and plain upsampling
};

file_bytes to_jpeg(const picture& image, int quality, jpeg_coding coding) {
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
  jpeg_set_quality(&jpeg, quality, TRUE);
  const int luma_sampling = coding.halved_chroma ? 2 : 1;
  jpeg.comp_info[0].h_samp_factor = jpeg.comp_info[0].v_samp_factor = luma_sampling;

  jpeg_start_compress(&jpeg, TRUE);
  while (jpeg.next_scanline < image.height) {
    // The library only reads the rows.
    const uint32_t* const pixels = image.pixels.data() + size_t{image.width} * jpeg.next_scanline;
    auto* row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels));
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  file_bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Decodes whole files into one frame, over and over.
class jpeg_decoder {
 public:
  jpeg_decoder(picture& frame, jpeg_coding coding) : coding_(coding) {
    for (uint32_t y = 0; y < frame.height; ++y) {
      rows_.push_back(reinterpret_cast<JSAMPROW>(&frame.at(0, y)));
    }
    jpeg_create_decompress(&jpeg_);
  }
  jpeg_decoder(const jpeg_decoder&) = delete;
  jpeg_decoder& operator=(const jpeg_decoder&) = delete;
  ~jpeg_decoder() { jpeg_destroy_decompress(&jpeg_); }

  void decode(const file_bytes& file) {
    jpeg_mem_src(&jpeg_, file.data(), file.size());
    jpeg_read_header(&jpeg_, TRUE);
    jpeg_.out_color_space = JCS_EXT_BGRX;
    jpeg_.dct_method = coding_.fast ? JDCT_IFAST : JDCT_ISLOW;
    jpeg_.do_fancy_upsampling = coding_.fast ? FALSE : TRUE;
    jpeg_start_decompress(&jpeg_);
    const auto height = static_cast<JDIMENSION>(rows_.size());
    while (jpeg_.output_scanline < height) {
      jpeg_read_scanlines(&jpeg_, &rows_[jpeg_.output_scanline], height - jpeg_.output_scanline);
    }
    jpeg_finish_decompress(&jpeg_);
  }

 private:
  jpeg_coding coding_;
  jpeg_error_mgr errors_;
  jpeg_decompress_struct jpeg_{.err = jpeg_std_error(&errors_)};
  std::vector<JSAMPROW> rows_;
};

struct jpeg_file {
  int quality = 0;
  double decibels = 0;
  file_bytes bytes;
};

// The quality whose PSNR, so decoded, lies nearest at or above `decibels`. PSNR grows with quality
// nearly always; the few qualities around the first good enough one are all tried.
std::optional<jpeg_file> code_at_least(const picture& image, double decibels, jpeg_coding coding) {
  constexpr int lowest = 1;
  constexpr int highest = 100;
  constexpr int around = 3;
  picture frame = picture::filled(image.width, image.height);
  jpeg_decoder decoder{frame, coding};
  std::map<int, jpeg_file> tried;
  const auto attempt = [&](int quality) -> const jpeg_file& {
    auto [place, is_new] = tried.try_emplace(quality);
    if (is_new) {
      place->second.quality = quality;
      place->second.bytes = to_jpeg(image, quality, coding);
      decoder.decode(place->second.bytes);
      place->second.decibels = testbed::psnr(frame, image);
    }
    return place->second;
  };

  int low = lowest;
  int high = highest;
  if (attempt(high).decibels < decibels) return std::nullopt;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (attempt(middle).decibels >= decibels) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  std::optional<jpeg_file> best;
  for (int quality = std::max(lowest, low - around); quality <= std::min(highest, low + around);
       ++quality) {
    const jpeg_file& one = attempt(quality);
    if (one.decibels >= decibels && (!best || one.decibels < best->decibels)) best = one;
  }
  return best;
}

void photo_jpeg(benchmark::State& state) {
  const jpeg_coding coding{.halved_chroma = state.range(0) == 420, .fast = state.range(1) != 0};
  const double decibels = photo_build_decibels();
  // Searched once for each way of coding, before the first run.
  static std::map<std::pair<bool, bool>, std::optional<jpeg_file>> files;
  const auto [place, is_new] = files.try_emplace({coding.halved_chroma, coding.fast});
  if (is_new) place->second = code_at_least(photograph(), decibels, coding);
  const std::optional<jpeg_file>& file = place->second;
  if (!file) return state.SkipWithError("no quality reaches the PSNR of our build");

  picture frame = picture::filled(photograph().width, photograph().height);
  jpeg_decoder decoder{frame, coding};
  for (auto _ : state) decoder.decode(file->bytes);
  check_picture(state, frame, photograph(), decibels, file->bytes.size());
  state.counters["quality"] = file->quality;
}
BENCHMARK(photo_jpeg)
    ->ArgNames({"chroma", "fast"})
    ->ArgsProduct({{444, 420}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// ---- PNG. The library ends the process on an error.

enum class png_form { grey, palette, rgb };

constexpr size_t max_palette = 256;

// The page's colours, if a palette can hold them.
std::optional<std::vector<uint32_t>> palette_of(const picture& image) {
  std::vector<uint32_t> colours;
  for (const uint32_t pixel : image.pixels) {
    const uint32_t colour = pixel & 0xFFFFFF;
    if (std::ranges::find(colours, colour) != colours.end()) continue;
    if (colours.size() == max_palette) return std::nullopt;
    colours.push_back(colour);
  }
  std::ranges::sort(colours);
  return colours;
}

bool is_grey(const picture& image) {
  return std::ranges::all_of(image.pixels, [](uint32_t pixel) {
    return (pixel & 0xFF) == (pixel >> 8 & 0xFF) && (pixel & 0xFF) == (pixel >> 16 & 0xFF);
  });
}

int bits_for(size_t colours) {
  int bits = 1;
  while ((size_t{1} << bits) < colours) bits *= 2;
  return bits;
}

// Rows of samples in the form, packed as PNG wants them.
std::vector<std::vector<uint8_t>> samples_in(const picture& image, png_form form,
                                             const std::vector<uint32_t>& palette) {
  std::vector<std::vector<uint8_t>> rows(image.height);
  const int bits = form == png_form::palette ? bits_for(palette.size()) : 8;
  for (uint32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t>& row = rows[y];
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t colour = image.at(x, y) & 0xFFFFFF;
      switch (form) {
        case png_form::grey: row.push_back(static_cast<uint8_t>(colour)); break;
        case png_form::rgb:
          for (const int shift : {16, 8, 0}) row.push_back(static_cast<uint8_t>(colour >> shift));
          break;
        case png_form::palette: {
          const auto index =
              static_cast<uint8_t>(std::ranges::lower_bound(palette, colour) - palette.begin());
          const uint32_t per_byte = 8 / bits;
          if (x % per_byte == 0) row.push_back(0);
          row.back() |= index << (8 - bits * (x % per_byte + 1));
          break;
        }
      }
    }
  }
  return rows;
}

void append_to(png_structp png, png_bytep data, size_t length) {
  auto* file = static_cast<file_bytes*>(png_get_io_ptr(png));
  file->insert(file->end(), data, data + length);
}

file_bytes to_png(const picture& image, png_form form, const std::vector<uint32_t>& palette,
                  int filters, int level) {
  file_bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, append_to, nullptr);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_compression_level(png, level);
  const int type = form == png_form::grey      ? PNG_COLOR_TYPE_GRAY
                   : form == png_form::palette ? PNG_COLOR_TYPE_PALETTE
                                               : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, image.width, image.height,
               form == png_form::palette ? bits_for(palette.size()) : 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (form == png_form::palette) {
    std::vector<png_color> entries;
    entries.reserve(palette.size());
    for (const uint32_t colour : palette) {
      entries.push_back({static_cast<png_byte>(colour >> 16), static_cast<png_byte>(colour >> 8),
                         static_cast<png_byte>(colour)});
    }
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  }
  std::vector<std::vector<uint8_t>> rows = samples_in(image, form, palette);
  std::vector<png_bytep> row_pointers;
  row_pointers.reserve(rows.size());
  for (std::vector<uint8_t>& row : rows) row_pointers.push_back(row.data());
  png_set_rows(png, info, row_pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// One way of writing the page. Its colour type holds the page exactly; the filters and the level
// of compression change what the decoder does, and so its speed.
struct png_way {
  png_form form;
  int filters;
  int level;
};

// PNG's own colour types: 0 grey, 3 palette, 2 RGB.
int colour_type_of(png_form form) {
  return form == png_form::grey      ? PNG_COLOR_TYPE_GRAY
         : form == png_form::palette ? PNG_COLOR_TYPE_PALETTE
                                     : PNG_COLOR_TYPE_RGB;
}

// Every way tried for the page, in each colour type that holds its pixels.
std::vector<png_way> ways_for(const picture& image) {
  std::vector<png_form> forms{png_form::rgb};
  if (palette_of(image)) forms.push_back(png_form::palette);
  if (is_grey(image)) forms.push_back(png_form::grey);
  std::vector<png_way> ways;
  for (const png_form form : forms) {
    for (const int filters : {PNG_FILTER_NONE, PNG_ALL_FILTERS}) {
      for (const int level : {1, 9}) ways.push_back({form, filters, level});
    }
  }
  return ways;
}

file_bytes to_png(const picture& image, const png_way& way) {
  const std::vector<uint32_t> palette =
      way.form == png_form::palette ? *palette_of(image) : std::vector<uint32_t>{};
  return to_png(image, way.form, palette, way.filters, way.level);
}

struct memory_source {
  const file_bytes& file;
  size_t read = 0;
};

void read_from(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
  if (length > source->file.size() - source->read) png_error(png, "the file ends early");
  std::memcpy(data, source->file.data() + source->read, length);
  source->read += length;
}

// Into the frame as blue, green, red and a filler byte, whatever the form.
void decode_png(const file_bytes& file, const std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  memory_source source{file};
  png_set_read_fn(png, &source, read_from);
  png_read_info(png, info);
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_PALETTE: png_set_palette_to_rgb(png); break;
    case PNG_COLOR_TYPE_GRAY: png_set_gray_to_rgb(png); break;
    default: break;
  }
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  png_read_image(png, const_cast<png_bytepp>(rows.data()));
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Decodes the page in one way; fails unless every pixel comes out as it went in.
void measure_png(benchmark::State& state, const picture& page, const file_bytes& file,
                 const png_way& way) {
  picture frame = picture::filled(page.width, page.height);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < frame.height; ++y) {
    rows.push_back(reinterpret_cast<png_bytep>(&frame.at(0, y)));
  }
  for (auto _ : state) decode_png(file, rows);
  check_picture(state, frame, page, exact, file.size());
  state.counters["colour_type"] = colour_type_of(way.form);
  state.counters["filters"] = way.filters == PNG_FILTER_NONE ? 0 : 1;
  state.counters["level"] = way.level;
}

// Decodes one page written in one way; the file is written on first use, and kept for the
// repetitions.
class png_benchmark : public benchmark::internal::Benchmark {
 public:
  png_benchmark(const std::string& name, const picture& (*page)(), png_way way)
      : Benchmark(name.c_str()), page_(page), way_(way) {
    Unit(benchmark::kMillisecond);
  }

  void Run(benchmark::State& state) override {
    if (file_.empty()) file_ = to_png(page_(), way_);
    measure_png(state, page_(), file_, way_);
  }

 private:
  const picture& (*page_)();
  png_way way_;
  file_bytes file_;
};

// A benchmark for each way, named for the page, such as "text_png/type:3/filters:0/level:9".
// Google Benchmark keeps them.
void add_png_benchmarks(const std::string& page_name, const picture& (*page)()) {
  std::vector<std::string>& names = png_benchmarks()[page_name];
  for (const png_way& way : ways_for(page())) {
    const std::string name = page_name + "_png/type:" + std::to_string(colour_type_of(way.form)) +
                             "/filters:" + std::to_string(way.filters == PNG_FILTER_NONE ? 0 : 1) +
                             "/level:" + std::to_string(way.level);
    names.push_back(name);
    benchmark::internal::RegisterBenchmarkInternal(new png_benchmark(name, page, way));
  }
}

const add_late_benchmarks png_pages{[] {
  add_png_benchmarks("text", text_page);
  add_png_benchmarks("colour_text", screen_page);
}};

}  // namespace
}  // namespace zarko::bench
