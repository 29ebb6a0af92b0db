// Checking the layout that the peer sent, and placing its displays in one frame buffer.
#pragma once

#include <optional>

#include "decoder/records.h"
#include "decoder/services.h"

namespace zarko {

// With the top left corner at (0, 0), and the totals filled in. None if a display's side is outside
// 1 to 4,096, a display ends past 65,535, or the buffer's size in bytes does not fit 31 bits.
std::optional<sZUVO_IMG_DECODER_LAYOUT> place_displays(const sZUVO_IMG_DECODER_LAYOUT& received);

// Of a display that has been placed.
display_rectangle rectangle_of(const sZUVO_IMG_DECODER_LAYOUT::display& display);

}  // namespace zarko
