// A window's title and its three round buttons, as both desktops draw them on a bar of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "testbed/encoder/canvas.h"

namespace zarko::testbed {

struct title_bar_look {
  uint32_t ink;
  int title_x;   // from the bar's left
  int baseline;  // from the bar's top
  std::array<uint32_t, 3> buttons;
  int button_size;
  float button_radius;
  int button_pitch;
  int buttons_from_right;  // where the first one starts
  int button_top;          // from the bar's top
};

// Over a bar already filled, whose place is `bar`.
void draw_title_bar(picture& image, const font& type, box bar, std::string_view title,
                    const title_bar_look& look);

}  // namespace zarko::testbed
