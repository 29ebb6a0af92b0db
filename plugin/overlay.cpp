#include "plugin/overlay.h"

#include <algorithm>

namespace zarko::plugin {
namespace {

constexpr uint32_t opaque = 255;
constexpr uint32_t black = 0xFF000000;
constexpr uint32_t grey_glass = 0x80808080;
constexpr uint32_t red = 0xFFFF0020;
constexpr uint32_t green = 0xFF00FF20;

// Three bars in a frame.
constexpr overlay_icon signal_icon(std::array<int, 3> bar_heights, uint32_t colour) {
  constexpr int first_bar_column = 3;
  constexpr int bar_width = 4;
  constexpr int bar_pitch = 6;
  constexpr int bottom_row = 18;

  overlay_icon icon{};
  const auto fill = [&icon](int left, int top, int width, int height, uint32_t pixel) {
    for (int y = top; y < top + height; ++y)
      std::fill_n(icon.begin() + y * icon_side + left, width, pixel);
  };
  fill(0, 0, icon_side, icon_side, black);
  fill(1, 1, icon_side - 2, icon_side - 2, grey_glass);
  for (int bar = 0; const int height : bar_heights) {
    fill(first_bar_column + bar++ * bar_pitch, bottom_row + 1 - height, bar_width, height, colour);
  }
  return icon;
}

uint32_t blend(uint32_t under, uint32_t over) {
  const uint32_t alpha = over >> 24;
  if (alpha == opaque) return over;
  uint32_t result = 0;
  for (const int shift : {0, 8, 16}) {
    const uint32_t mixed =
        (under >> shift & 0xFF) * (opaque - alpha) + (over >> shift & 0xFF) * alpha;
    result |= mixed / opaque << shift;
  }
  return result;
}

}  // namespace

constexpr overlay_icon transparent_icon{};
constexpr std::array<overlay_icon, 4> signal_icons = {
    signal_icon({1, 1, 1}, red),
    signal_icon({8, 1, 1}, red),
    signal_icon({8, 12, 1}, red),
    signal_icon({8, 12, 16}, green),
};

sZUVO_RMQ_RECT intersection(const sZUVO_RMQ_RECT& a, const sZUVO_RMQ_RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

std::vector<covered_pixel> overlay_composite(frame_view frame, const sZUVO_RMQ_RECT& update,
                                             const overlay_icon& icon) {
  const sZUVO_RMQ_RECT area = intersection(intersection(overlay_area, update), frame.bounds());
  std::vector<covered_pixel> covered;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    for (int32_t x = area.left; x < area.right; ++x) {
      const uint32_t over = icon[(y - overlay_area.top) * icon_side + x - overlay_area.left];
      if (over >> 24 == 0) continue;
      uint32_t& pixel = frame.pixels[int64_t{y} * frame.width + x];
      covered.push_back({&pixel, pixel, blend(pixel, over)});
      pixel = covered.back().blended;
    }
  }
  return covered;
}

void overlay_restore(std::span<const covered_pixel> covered) {
  for (const covered_pixel& pixel : covered) {
    if (*pixel.place == pixel.blended) *pixel.place = pixel.original;
  }
}

}  // namespace zarko::plugin
