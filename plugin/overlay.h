// The network indicator's icon, and how it is laid over the frame buffer for the length of one
// display update. Only the host's copy of the picture ever keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zarko/rmq_records.h"

namespace zarko::plugin {

inline constexpr int32_t icon_side = 22;
inline constexpr sZUVO_RMQ_RECT overlay_area{10, 10, 10 + icon_side, 10 + icon_side};

// 0xAARRGGBB, row after row.
using overlay_icon = std::array<uint32_t, icon_side * icon_side>;

extern const overlay_icon transparent_icon;
extern const std::array<overlay_icon, 4> signal_icons;  // the weakest first

struct frame_view {
  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;

  sZUVO_RMQ_RECT bounds() const { return {0, 0, width, height}; }
};

// Right may come out left of left, or bottom above top: the intersection is then empty.
sZUVO_RMQ_RECT intersection(const sZUVO_RMQ_RECT& a, const sZUVO_RMQ_RECT& b);

struct covered_pixel {
  uint32_t* place;
  uint32_t original;
  uint32_t blended;
};

// Blends the part of the icon that lies in the updated rectangle, and says what it covered.
std::vector<covered_pixel> overlay_composite(frame_view frame, const sZUVO_RMQ_RECT& update,
                                             const overlay_icon& icon);

// Puts those pixels back, except where the decoder has drawn since.
void overlay_restore(std::span<const covered_pixel> covered);

}  // namespace zarko::plugin
