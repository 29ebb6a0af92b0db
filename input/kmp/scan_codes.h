// Keys that come as USB HID usages, turned into PS/2 scan code set 1 make codes. Pure functions.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace zarko::kmp {

// In: (usage page << 16) | usage; the top byte is ignored. Out: the make code, with bit 8 set for
// an E0-prefixed key (0x11C is E0 1C). ZUVO_ERR_FAILURE, with 0 written, for a key without one.
eZUVO_ERR mgmt_kmp_convert_kbd_usb_2_ps2(uint32_t usb_code, uint32_t& ps2_code);

// The other way is not provided: ZUVO_ERR_NOT_SUPPORTED.
eZUVO_ERR mgmt_kmp_convert_kbd_ps2_2_usb();

}  // namespace zarko::kmp
