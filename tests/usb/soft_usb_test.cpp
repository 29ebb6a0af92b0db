// The hooks where a software USB host stack would attach.
#include "usb/soft_usb.h"

#include "testbed/session/support.h"

namespace zarko::test {
namespace {

TEST(soft_usb, hooks_succeed_but_a_protocol_cannot_be_set) {
  EXPECT_EQ(zuvo_soft_usb_init(1200), 0);
  EXPECT_EQ(zuvo_soft_usbh_open(), 0);
  EXPECT_EQ(zuvo_soft_usbh_start(), 0);
  EXPECT_EQ(zuvo_soft_usbh_close(), 0);
  EXPECT_EQ(zuvo_soft_usbh_config(1200), 0);
  for (const auto protocol : {soft_usb_protocol::urb, soft_usb_protocol::ohci,
                              soft_usb_protocol::ehci, soft_usb_protocol::ohci_and_ehci}) {
    EXPECT_EQ(zuvo_soft_usbh_set_protocol(protocol), 1);
  }
}

TEST(soft_usb, the_device_side_entry_points_only_say_that_they_were_called) {
  const std::pair<int32_t (*)(), const char*> entry_points[] = {
      {zuvo_usb_open, "zuvo_usb_open"},
      {zuvo_usb_close, "zuvo_usb_close"},
      {zuvo_usb_get_ver, "zuvo_usb_get_ver"},
      {zuvo_usb_config, "zuvo_usb_config"},
      {zuvo_usb_start, "zuvo_usb_start"},
      {zuvo_usb_stop, "zuvo_usb_stop"},
      {zuvo_usb_pkt_to_host, "zuvo_usb_pkt_to_host"},
      {zuvo_usb_get_last_error, "zuvo_usb_get_last_error"},
  };
  for (const auto& [call, name] : entry_points) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string{"Function "} + name + " called.\n");
  }
}

}  // namespace
}  // namespace zarko::test
