// Placing the displays.

#include "decoder/control/layout.h"

#include <algorithm>
#include <limits>

#include "runtime/event_log.h"

namespace zarko {
namespace {

using display = sZUVO_IMG_DECODER_LAYOUT::display;

constexpr int64_t max_coordinate = std::numeric_limits<uint16_t>::max();
constexpr uint64_t max_buffer_bytes = std::numeric_limits<int32_t>::max();

struct point {
  int32_t x;
  int32_t y;
};

// Display 0 counts even when it is not enabled.
point top_left(const sZUVO_IMG_DECODER_LAYOUT& layout) {
  // With display 0 disabled at (0,0) and display 1 at (1920,0), the origin stays (0,0), and the
  // buffer keeps 1920 unused columns on the left.
  point corner{layout.displays[0].x, layout.displays[0].y};
  for (const display& other : layout.displays) {
    if (other.enabled) corner = {std::min(corner.x, other.x), std::min(corner.y, other.y)};
  }
  return corner;
}

// Checks the sides before it adds them to the position, so the sums in rectangle_of stay small. On
// failure the display may already have been moved; place_displays then drops its whole copy.
bool move_display(display& moved, point origin) {
  if (moved.width < 1 || moved.width > ZUVO_IMG_DECODER_MAX_WIDTH) return false;
  if (moved.height < 1 || moved.height > ZUVO_IMG_DECODER_MAX_HEIGHT) return false;
  // Two 32-bit coordinates can lie further apart than 32 bits hold. The difference is not
  // negative, since the origin is the minimum over the enabled displays.
  const int64_t x = int64_t{moved.x} - origin.x;
  const int64_t y = int64_t{moved.y} - origin.y;
  if (x > max_coordinate || y > max_coordinate) return false;
  moved.x = static_cast<int32_t>(x);
  moved.y = static_cast<int32_t>(y);
  const display_rectangle rectangle = rectangle_of(moved);
  return rectangle.right <= max_coordinate && rectangle.bottom <= max_coordinate;
}

}  // namespace

// A disabled display gives an empty rectangle. Right and bottom are exclusive: 1920x1080 at (0,0)
// with rotation 1 ends at (1080,1920).
display_rectangle rectangle_of(const display& placed) {
  if (!placed.enabled) return {};
  const bool on_its_side = placed.rotation == 1 || placed.rotation == 3;
  const auto left = static_cast<uint32_t>(placed.x);
  const auto top = static_cast<uint32_t>(placed.y);
  return {left, top, left + (on_its_side ? placed.height : placed.width),
          top + (on_its_side ? placed.width : placed.height)};
}

std::optional<sZUVO_IMG_DECODER_LAYOUT> place_displays(const sZUVO_IMG_DECODER_LAYOUT& received) {
  const point origin = top_left(received);
  const bool shifted = origin.x != 0 || origin.y != 0;
  if (shifted) {
    ZUVO_LOG_INFO(
        IPC,
        "Top-left point in the received topology is (%d,%d) not (0,0). Adjusting the display origins accordingly.",
        origin.x, origin.y);
  }

  sZUVO_IMG_DECODER_LAYOUT layout{.displays = received.displays};
  for (int index = 0; index < std::ssize(layout.displays); ++index) {
    display& placed = layout.displays[index];
    if (!placed.enabled) continue;
    if (!move_display(placed, origin)) return std::nullopt;
    if (shifted) {
      ZUVO_LOG_INFO(IPC, "Display %d: Received origin is (%d,%d), adjusted origin is (%d,%d).",
                    index, received.displays[index].x, received.displays[index].y, placed.x,
                    placed.y);
    }
    const display_rectangle rectangle = rectangle_of(placed);
    // Narrowing to 16 bits loses nothing here, because move_display has refused an end past
    // max_coordinate.
    layout.total_width = std::max<uint16_t>(layout.total_width, rectangle.right);
    layout.total_height = std::max<uint16_t>(layout.total_height, rectangle.bottom);
  }
  // The size of a pixel comes first so that the product is formed in size_t, not in int. A buffer
  // of 16384x32768 needs 2,147,483,648 bytes, one more than the limit, and is refused.
  if (sizeof(uint32_t) * layout.total_width * layout.total_height > max_buffer_bytes) {
    return std::nullopt;
  }
  return layout;
}

}  // namespace zarko
