// Drawing a window's title bar.

#include "testbed/encoder/title_bar.h"

namespace zarko::testbed {

void draw_title_bar(picture& image, const font& type, box bar, std::string_view title,
                    const title_bar_look& look) {
  type.draw(image, bar.x + look.title_x, bar.y + look.baseline, title, look.ink);
  // The offset counts back from the bar's right edge: with 72 and a pitch of 22, the three buttons
  // start 72, 50 and 28 pixels before that edge.
  int x = bar.x + bar.width - look.buttons_from_right;
  for (const uint32_t button : look.buttons) {
    fill_box(image, {x, bar.y + look.button_top, look.button_size, look.button_size}, button,
             look.button_radius);
    x += look.button_pitch;
  }
}

}  // namespace zarko::testbed
