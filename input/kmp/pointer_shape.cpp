#include "input/kmp/pointer_shape.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/event_log.h"

namespace zarko::kmp {
namespace {

constexpr uint32_t hash_basis = 0x811C9DC5;
constexpr uint32_t hash_prime = 16'777'619;
constexpr size_t alpha_pixel_size = 4;

// ---- The default pointer

constexpr std::array<std::string_view, 20> arrow_rows{
    "B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......",
    "BWWWWB......", "BWWWWWB.....", "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..",
    "BWWWWWWWWWB.", "BWWWWWWBBBBB", "BWWBWWWB....", "BWB.BWWWB...", "BB..BWWWB...",
    "B....BWWWB..", ".....BWWWB..", "......BWWWB.", "......BWWWB.", ".......BBB..",
};
constexpr uint8_t arrow_width = 12;
constexpr uint8_t arrow_height = 20;

constexpr auto arrow_pixels = [] {
  std::array<uint8_t, size_t{arrow_width} * arrow_height * alpha_pixel_size> pixels{};
  size_t at = 0;
  for (const std::string_view row : arrow_rows) {
    for (const char dot : row) {
      const uint8_t shade = dot == 'W' ? 0xFF : 0x00;
      const uint8_t alpha = dot == '.' ? 0x00 : 0xFF;
      for (const uint8_t byte : {shade, shade, shade, alpha}) pixels[at++] = byte;
    }
  }
  return pixels;
}();

// ---- Reading a shape

enum class form { alpha, color_xor1, color_xor32 };

size_t mask_row_bytes(size_t width) { return (width + 31) / 32 * 4; }

// Where the pixels of one of the three forms lie.
struct shape_image {
  form kind;
  int width;
  int height;
  byte_view data;

  size_t and_row() const { return mask_row_bytes(width); }
  size_t xor_row() const {
    return kind == form::color_xor32 ? size_t(width) * alpha_pixel_size : mask_row_bytes(width);
  }
  size_t size() const {
    if (kind == form::alpha) return size_t(width) * height * alpha_pixel_size;
    return height * (and_row() + xor_row());
  }

  static bool bit(const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }
  const uint8_t* and_mask(int y) const { return data.data() + y * and_row(); }
  const uint8_t* xor_data(int y) const { return data.data() + height * and_row() + y * xor_row(); }

  bool transparent(int x, int y) const {
    switch (kind) {
      case form::alpha: return data[(size_t(y) * width + x) * alpha_pixel_size + 3] == 0;
      case form::color_xor1: return bit(and_mask(y), x) && !bit(xor_data(y), x);
      case form::color_xor32: {
        const uint8_t* pixel = xor_data(y) + size_t(x) * alpha_pixel_size;
        return bit(and_mask(y), x) && std::all_of(pixel, pixel + 4, [](uint8_t b) { return !b; });
      }
    }
    return false;
  }

  // Rows [top, top + rows) and columns [left, left + columns), in the same form; gives the length.
  size_t write(int top, int rows, int left, int columns, byte_span out) const {
    const shape_image cut{kind, columns, rows, {}};
    std::ranges::fill(out.first(cut.size()), uint8_t{0});
    if (kind == form::alpha) {
      for (int y = 0; y < rows; ++y) {
        const auto from = data.subspan(((size_t(top) + y) * width + left) * alpha_pixel_size,
                                       size_t(columns) * alpha_pixel_size);
        std::ranges::copy(from, out.begin() + size_t(y) * columns * alpha_pixel_size);
      }
      return cut.size();
    }
    const auto copy_bits = [&](const uint8_t* from, uint8_t* to) {
      for (int x = 0; x < columns; ++x) {
        if (bit(from, left + x)) to[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    };
    for (int y = 0; y < rows; ++y) {
      copy_bits(and_mask(top + y), out.data() + y * cut.and_row());
      uint8_t* xor_out = out.data() + rows * cut.and_row() + y * cut.xor_row();
      if (kind == form::color_xor1) {
        copy_bits(xor_data(top + y), xor_out);
      } else {
        std::copy_n(xor_data(top + y) + size_t(left) * alpha_pixel_size, cut.xor_row(), xor_out);
      }
    }
    return cut.size();
  }
};

// The log lines of one direction of one form's crop.
struct cut_texts {
  const char* before_adjusted;  // "%d -> %d": the transparent lines before the hot spot
  const char* after_adjusted;
  const char* before_cut;  // "%d": opaque lines taken off to reach the largest size
  const char* after_cut;
};

struct crop_texts {
  cut_texts rows;
  cut_texts columns;
  const char* summary;  // top, bottom, left, right, length before and after
};

struct cut {
  int before;
  int after;
};

// How many rows (or columns) to take off each end: the transparent ones, but never the hot spot's,
// and then enough to come within the limit, from the end with less to lose, keeping the hot spot.
cut choose_cut(int size, int hot, int limit, cut clear, const cut_texts& texts) {
  cut taken = clear;
  if (taken.before > hot) {
    ZUVO_LOG_INFO(MGMT_KMP, texts.before_adjusted, taken.before, hot);
    taken.before = hot;
  }
  if (taken.after >= size - hot) {
    ZUVO_LOG_INFO(MGMT_KMP, texts.after_adjusted, taken.after, size - hot - 1);
    taken.after = size - hot - 1;
  }
  if (const int excess = size - taken.before - taken.after - limit; excess > 0) {
    if (taken.after > taken.before) {
      ZUVO_LOG_INFO(MGMT_KMP, texts.before_cut, excess);
      taken.before = size - limit - taken.after;
    } else {
      ZUVO_LOG_INFO(MGMT_KMP, texts.after_cut, excess);
      taken.after = size - limit - taken.before;
    }
    // The window of `limit` must still hold the hot spot.
    if (taken.before > hot) {
      taken.before = hot;
      taken.after = size - limit - hot;
    } else if (size - taken.after <= hot) {
      taken.after = size - hot - 1;
      taken.before = size - limit - taken.after;
    }
  }
  return taken;
}

sZUVO_KMP_PTR_SHAPE crop(const sZUVO_KMP_PTR_SHAPE& shape, const shape_image& image, int max_width,
                         int max_height, const crop_texts& texts, byte_span out) {
  const auto row_clear = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) {
      if (!image.transparent(x, y)) return false;
    }
    return true;
  };
  const auto column_clear = [&](int x, int from, int to) {
    for (int y = from; y < to; ++y) {
      if (!image.transparent(x, y)) return false;
    }
    return true;
  };
  cut rows{0, 0};
  while (rows.before < image.height && row_clear(rows.before, 0, image.width)) ++rows.before;
  while (rows.after < image.height && row_clear(image.height - 1 - rows.after, 0, image.width))
    ++rows.after;
  rows = choose_cut(image.height, shape.hot_y, max_height, rows, texts.rows);
  const int top = rows.before;
  const int height = image.height - rows.before - rows.after;

  cut columns{0, 0};
  while (columns.before < image.width && column_clear(columns.before, top, top + height))
    ++columns.before;
  while (columns.after < image.width &&
         column_clear(image.width - 1 - columns.after, top, top + height))
    ++columns.after;
  columns = choose_cut(image.width, shape.hot_x, max_width, columns, texts.columns);
  const int left = columns.before;
  const int width = image.width - columns.before - columns.after;

  sZUVO_KMP_PTR_SHAPE cropped = shape;
  cropped.hot_x = static_cast<uint8_t>(shape.hot_x - left);
  cropped.hot_y = static_cast<uint8_t>(shape.hot_y - top);
  cropped.width = static_cast<uint8_t>(width);
  cropped.height = static_cast<uint8_t>(height);
  const size_t length = image.write(top, height, left, width, out);
  cropped.data = out.first(length);
  ZUVO_LOG_DETAIL(MGMT_KMP, texts.summary, rows.before, rows.after, columns.before, columns.after,
                  static_cast<int>(image.size()), static_cast<int>(length));
  return cropped;
}

std::optional<form> form_of(const sZUVO_KMP_PTR_SHAPE& shape) {
  if (shape.type == kmp_shape_alpha) return form::alpha;
  if (shape.type != kmp_shape_color || shape.planes != 1) return std::nullopt;
  if (shape.bits_per_pixel == 1) return form::color_xor1;
  if (shape.bits_per_pixel == 32) return form::color_xor32;
  return std::nullopt;
}

constexpr crop_texts alpha_texts{
    {"Crop Alpha adjustment: # of top rows cropped %d -> %d !",
     "Crop Alpha adjustment: # of bottom rows cropped %d -> %d !",
     "Cropping %d non-transparent rows from top (Alpha)!",
     "Cropping %d non-transparent rows from bottom (Alpha)!"},
    {"Crop Alpha adjustment: # of left columns cropped %d -> %d !",
     "Crop Alpha adjustment: # of right columns cropped %d -> %d !",
     "Cropping %d non-transparent columns from left (Alpha)!",
     "Cropping %d non-transparent columns from right (Alpha)!"},
    "Cropped Alpha Pointer Shape: top=%d bot=%d left=%d right=%d  size: %d -> %d "};

constexpr crop_texts color_xor1_texts{
    {"Crop Color xor1 adjustment: # of top rows cropped %d -> %d !",
     "Crop Color xor1 adjustment: # of bottom rows cropped %d -> %d !",
     "Cropping %d non-transparent rows from top (Color xor1)!",
     "Cropping %d non-transparent rows from bottom (Color xor1)!"},
    {"Crop Color adjustment xor1: # of left columns cropped %d -> %d !",
     "Crop Color adjustment xor1: # of right columns cropped %d -> %d !",
     "Cropping %d non-transparent columns from left (Color xor1)!",
     "Cropping %d non-transparent columns from right (Color xor1)!"},
    "Cropped Color Pointer Shape xor1: top=%d bot=%d left=%d right=%d  size: %d -> %d "};

constexpr crop_texts color_xor32_texts{
    {"Crop Color xor32 adjustment: # of top rows cropped %d -> %d !",
     "Crop Color xor32 adjustment: # of bottom rows cropped %d -> %d !",
     "Cropping %d non-transparent rows from top (Color xor32)!",
     "Cropping %d non-transparent rows from bottom (Color xor32)!"},
    {"Crop Color adjustment xor32: # of left columns cropped %d -> %d !",
     "Crop Color adjustment xor32: # of right columns cropped %d -> %d !",
     "Cropping %d non-transparent columns from left (Color xor32)!",
     "Cropping %d non-transparent columns from right (Color xor32)!"},
    "Cropped Color Pointer Shape xor32: top=%d bot=%d left=%d right=%d  size: %d -> %d"};

constexpr const crop_texts& texts_of(form kind) {
  switch (kind) {
    case form::alpha: return alpha_texts;
    case form::color_xor1: return color_xor1_texts;
    case form::color_xor32: break;
  }
  return color_xor32_texts;
}

// A shape whose hot spot lies outside it, or whose data is shorter than its size says, cannot be
// trimmed or shown.
bool is_sound(const sZUVO_KMP_PTR_SHAPE& shape, size_t needed) {
  return shape.width > 0 && shape.height > 0 && shape.hot_x < shape.width &&
         shape.hot_y < shape.height && shape.data.size() >= needed &&
         shape.data.size() <= ptr_bitmap_area_size;
}

}  // namespace

uint32_t shape_hash(byte_view bytes) {
  uint32_t hash = hash_basis;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    const uint32_t product = hash * hash_prime;
    hash = product ^ ((product << 5) + word);
  }
  return hash;
}

uint8_t ptr_cache::insert(uint32_t hash, uint32_t tick) {
  uint8_t index = 0;
  if (in_use_ < capacity_ && in_use_ < ptr_cache_slots) {
    index = in_use_++;
  } else {
    const size_t considered = std::clamp<size_t>(capacity_, 1, ptr_cache_slots);
    const auto oldest =
        std::min_element(entries_.begin(), entries_.begin() + considered,
                         [](const entry& a, const entry& b) { return a.last_use < b.last_use; });
    index = static_cast<uint8_t>(oldest - entries_.begin());
  }
  entries_[index] = {hash, tick};
  return index;
}

std::optional<uint8_t> ptr_cache::lookup(uint32_t hash, uint32_t tick) {
  for (uint8_t index = 0; index < in_use_; ++index) {
    if (entries_[index].hash != hash) continue;
    entries_[index].last_use = tick;
    return index;
  }
  return std::nullopt;
}

sZUVO_KMP_PTR_SHAPE default_pointer() {
  return {
      .type = kmp_shape_alpha, .width = arrow_width, .height = arrow_height, .data = arrow_pixels};
}

sZUVO_KMP_PTR_SHAPE mgmt_kmp_ptr_shape_prepare(const sZUVO_KMP_PTR_SHAPE& shape, uint16_t max_width,
                                               uint16_t max_height, byte_span out) {
  if (const std::optional<form> kind = form_of(shape)) {
    const shape_image image{*kind, shape.width, shape.height, shape.data};
    if (is_sound(shape, image.size()) && max_width > 0 && max_height > 0) {
      return crop(shape, image, max_width, max_height, texts_of(*kind), out);
    }
    ZUVO_LOG_ERROR(
        MGMT_KMP, ZUVO_ERR_INVALID_PARAM,
        "Pointer shape does not fit its data! Sending default pointer. (%dx%d hot %d,%d length=%zu)",
        shape.width, shape.height, shape.hot_x, shape.hot_y, shape.data.size());
    return default_pointer();
  } else if (shape.width <= max_width && shape.height <= max_height && is_sound(shape, 0)) {
    std::ranges::copy(shape.data, out.begin());
    sZUVO_KMP_PTR_SHAPE copy = shape;
    copy.data = out.first(shape.data.size());
    return copy;
  }
  ZUVO_LOG_INFO(MGMT_KMP, "Pointer shape is too large! Sending default pointer. (%dx%d type=%d)",
                shape.width, shape.height, shape.type);
  return default_pointer();
}

}  // namespace zarko::kmp
