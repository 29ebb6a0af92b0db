// The picture that the test server shows when it is given none.
#pragma once

#include <cstdint>

#include "testbed/picture/picture.h"

namespace zarko::testbed {

// A wallpaper, windows with text, and a task bar. Laid out for the default size; any other works.
picture draw_desktop(uint32_t width = 1280, uint32_t height = 720);

}  // namespace zarko::testbed
