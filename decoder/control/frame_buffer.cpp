// The copy into the host's frame buffer.

#include "decoder/control/frame_buffer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

#include "decoder/control/layout.h"
#include "decoder/control/threads.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

using display_place = sZUVO_IMG_DECODER_LAYOUT::display;

struct point {
  int x;
  int y;
};

// Where a pixel of the display's picture lies in the buffer.
point to_buffer(const display_place& place, point pixel) {
  // Width and height are those of the picture before it is turned. With rotation 1, the first
  // pixel of a 1920x1080 picture lands in column 1079 of row 0, and the last pixel of its first
  // row in column 1079 of row 1919.
  const point mirrored{place.width - 1 - pixel.x, place.height - 1 - pixel.y};
  switch (place.rotation) {
    case 1: return {place.x + mirrored.y, place.y + pixel.x};
    case 2: return {place.x + mirrored.x, place.y + mirrored.y};
    case 3: return {place.x + pixel.y, place.y + mirrored.x};
    default: return {place.x + pixel.x, place.y + pixel.y};
  }
}

// The same mapping, as steps through the buffer's memory.
struct display_surface {
  // The mapping is linear, so three pixels fix it. The stride counts pixels, not bytes. Rotation 1
  // gives right = stride and down = -1; rotation 2 gives -1 and -stride.
  display_surface(uint32_t* buffer, ptrdiff_t stride, const display_place& place) {
    const auto offset_of = [&](point pixel) {
      const point at = to_buffer(place, pixel);
      return at.y * stride + at.x;
    };
    origin = buffer + offset_of({0, 0});
    right = offset_of({1, 0}) - offset_of({0, 0});
    down = offset_of({0, 1}) - offset_of({0, 0});
  }

  uint32_t* at(int x, int y) const { return origin + (x * right + y * down); }

  uint32_t* origin;
  ptrdiff_t right;
  ptrdiff_t down;
};

// A row of macroblocks is scattered over pages of the frame store and rows of the buffer, in a way
// that the processor does not foresee. So each copy prefetches for the one this far to its right.
constexpr int prefetch_distance = 3;

constexpr uint32_t max_copy_parts = ZUVO_IMG_DECODER_MAX_THREADS;

struct placed_block {
  const pixel_block& pixels;
  point corner;  // its first pixel in the picture
};

// `size` is the part of the block that lies inside the picture.
void copy_block(placed_block block, placed_block upcoming, point size,
                const display_surface& surface) {
  // A row can be copied in one piece only if a step to the right is 1 in memory too. A block cut
  // off at the picture's edge must not be copied in whole rows, or it would write over what lies
  // beside the display.
  const bool whole_rows = surface.right == 1 && size.x == mb_size;
  for (int y = 0; y < size.y; ++y) {
    __builtin_prefetch(&upcoming.pixels[mb_size * y]);
    __builtin_prefetch(surface.at(upcoming.corner.x, upcoming.corner.y + y), 1);
    const uint32_t* const from = &block.pixels[mb_size * y];
    uint32_t* const to = surface.at(block.corner.x, block.corner.y + y);
    if (whole_rows) {
      std::memcpy(to, from, mb_size * sizeof *from);
    } else {
      for (int x = 0; x < size.x; ++x) to[x * surface.right] = from[x];
    }
  }
}

// Starts inside out, so that the first pixel included sets both corners. The corners are
// inclusive: a single pixel has first equal to last.
struct bounding_box {
  point first{INT_MAX, INT_MAX};
  point last{INT_MIN, INT_MIN};

  bool empty() const { return last.x < first.x; }

  void include_box(const bounding_box& other) {
    // The corners of an empty box are the extremes of int and would stretch this one over
    // everything.
    if (other.empty()) return;
    include(other.first);
    include(other.last);
  }

  void include(point pixel) {
    first = {std::min(first.x, pixel.x), std::min(first.y, pixel.y)};
    last = {std::max(last.x, pixel.x), std::max(last.y, pixel.y)};
  }
};

// May run on several threads at once, for different strips. It reads the display, and writes the
// strip's pixels and the box that the caller set aside for this part.
void copy_strip(const display_context& display, int fsp, const display_surface surface,
                bounding_box& copied) {
  const display_place& place = display.place;
  const strip_record& strip = display.strips[fsp];
  const int last_column = display.mb_columns() - 1;
  const auto block_at = [&](int mb_x, int mb_y) {
    return placed_block{
        frame_store_shown_block(display.frame_stores[fsp], strip.latest.toggles, mb_x, mb_y),
        {mb_size * mb_x, strip_height * fsp + mb_size * mb_y}};
  };
  for (int mb_y = 0; mb_y < strip_mb_rows; ++mb_y) {
    for (int mb_x = 0; mb_x <= last_column; ++mb_x) {
      const placed_block block = block_at(mb_x, mb_y);
      const point corner = block.corner;
      // One flag covers two macroblock columns. The last strip may reach below the picture: at a
      // height of 1080, strip 16 starts at row 1024 and has 56 rows inside.
      if (!strip.changed[mb_x / 2] || corner.y >= place.height) continue;
      // The unary plus makes a temporary; std::min would otherwise bind a reference to the
      // constant itself.
      const point size{std::min(place.width - corner.x, +mb_size),
                       std::min(place.height - corner.y, +mb_size)};
      copy_block(block, block_at(std::min(mb_x + prefetch_distance, last_column), mb_y), size,
                 surface);
      copied.include(corner);
      copied.include({corner.x + size.x - 1, corner.y + size.y - 1});
    }
  }
}

}  // namespace

void external_frame_buffer::allocate(const sZUVO_IMG_DECODER_LAYOUT& layout) {
  ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: Allocating external display buffer (%dx%d).",
                layout.total_width, layout.total_height);
  display_rectangles rectangles;
  std::ranges::transform(layout.displays, rectangles.begin(), rectangle_of);

  uint32_t* pixels = nullptr;
  const eZUVO_ERR status =
      host_.allocate_external_fb
          ? host_.allocate_external_fb(layout.total_width, layout.total_height, pixels, rectangles)
          : ZUVO_SUCCESS;
  // Success without pixels, which is also what a host without the callback amounts to, counts as a
  // refusal. The pixels and their size change together or not at all.
  if (status == ZUVO_SUCCESS && pixels) {
    pixels_ = pixels;
    width_ = layout.total_width;
    height_ = layout.total_height;
  } else {
    ZUVO_LOG_ERROR(IPC, status, "cSW_CLIENT_IPC: Failed to allocate external display buffer");
  }
  // After a refusal this measures the kept buffer. Before the first buffer its size is 0x0, which
  // no enabled display fits.
  layout_fits_ = layout.total_width <= width_ && layout.total_height <= height_;
}

void external_frame_buffer::update_frame_buffer(display_context& display, uint32_t parts) {
  if (!layout_fits_) return;
  // The stride is the buffer's own width, since a kept buffer may be wider than the layout.
  const display_surface surface{pixels_, width_, display.place};
  parts = std::clamp<uint32_t>(parts, 1, max_copy_parts);
  // Each part takes every parts-th strip, and has a box of its own.
  std::array<bounding_box, max_copy_parts> boxes;
  // With 3 parts, part 1 takes strips 1, 4, 7 and so on, so no two parts share a strip or a box.
  const auto copy_part = [&](uint32_t part) {
    for (auto fsp = static_cast<int>(part); fsp < display.strip_count();
         fsp += static_cast<int>(parts)) {
      if (display.strips[fsp].changed.any()) copy_strip(display, fsp, surface, boxes[part]);
    }
  };
  if (parts == 1) {
    copy_part(0);
  } else {
    decoder_threads_share(parts, copy_part);
  }

  bounding_box copied;
  for (const bounding_box& box : boxes) copied.include_box(box);
  // Not before the copy has ended, because the parts read these flags.
  for (strip_record& strip : display.strips) strip.changed.reset();
  if (copied.empty()) return;

  // Turning can swap which corner comes first. With rotation 2 in a 100x100 picture, (0,0) and
  // (9,9) become (99,99) and (90,90); including both puts them in order again.
  bounding_box turned;
  turned.include(to_buffer(display.place, copied.first));
  turned.include(to_buffer(display.place, copied.last));
  repaint(turned.first.x, turned.first.y, turned.last.x - turned.first.x + 1,
          turned.last.y - turned.first.y + 1);
}

void external_frame_buffer::blank() {
  ZUVO_LOG_INFO(IPC, "Blanked out the displays.");
  if (!pixels_) return;
  std::fill_n(pixels_, size_t{width_} * height_, 0);
  repaint(0, 0, width_, height_);
}

void external_frame_buffer::repaint(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
  if (host_.update_display) host_.update_display(x, y, width, height);
}

}  // namespace zarko
