// The pictures that the test bed draws: the desktop that the test server shows when it is given
// none, and the pages that the benchmarks decode. Each is drawn the same way every time.
#pragma once

#include <cstdint>

#include "testbed/picture/picture.h"

namespace zarko::testbed {

// A wallpaper, windows with text, and a task bar. Laid out for the default size; any other works.
picture draw_desktop(uint32_t width = 1280, uint32_t height = 720);

// Made-up words in black anti-aliased text on white, from edge to edge.
picture draw_text_page(uint32_t width = 1920, uint32_t height = 1080);

// 1920 x 1080: a flat background with a panel on top and a dock of icons below, under three
// windows with text in several colours, frames and icons (an editor, mail and a terminal).
picture draw_work_desktop();

}  // namespace zarko::testbed
