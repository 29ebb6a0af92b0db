// USB HID usages turned into PS/2 scan codes.
#include "input/kmp/scan_codes.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

TEST(scan_codes, come_from_the_keyboard_and_consumer_pages) {
  const std::pair<uint32_t, uint32_t> converted[] = {
      {0x00070004, 0x1E},   // A
      {0x00070058, 0x11C},  // keypad Enter
      {0x000C00E2, 0x120},  // Mute
      {0x00070048, 0x100},  // Pause, E0 00
      {0x00070046, 0x137},  // PrintScreen, E0 37
      {0x00070031, 0x2B},  {0x00070032, 0x2B}, {0x000700E7, 0x15C},
      {0x000C022A, 0x166}, {0xFF070004, 0x1E},  // the top byte is ignored
  };
  for (const auto& [usb, ps2] : converted) {
    uint32_t code = 0xDEAD;
    EXPECT_OK(kmp::mgmt_kmp_convert_kbd_usb_2_ps2(usb, code)) << std::hex << usb;
    EXPECT_EQ(code, ps2) << std::hex << usb;
  }
}

TEST(scan_codes, fail_for_keys_without_one) {
  for (const uint32_t usb : {0x00070003u, 0x000700F0u, 0x00070074u, 0x000C00E3u, 0x00010004u,
                             0x00070000u, 0x000C0000u}) {
    uint32_t code = 0xDEAD;
    EXPECT_EQ(kmp::mgmt_kmp_convert_kbd_usb_2_ps2(usb, code), ZUVO_ERR_FAILURE) << std::hex << usb;
    EXPECT_EQ(code, 0u);
  }
  EXPECT_EQ(kmp::mgmt_kmp_convert_kbd_ps2_2_usb(), ZUVO_ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace zarko::test
