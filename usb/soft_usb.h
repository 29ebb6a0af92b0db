// Where a software USB host stack would attach to the USB manager's host role. This system
// redirects no USB data, so the hooks do nothing; one that stands for a real stack keeps their
// arguments and the meaning of 0, success.
//
// Only "mgmt_usb" calls them, and only in the host role.
#pragma once

#include <cstdint>

namespace zarko {

enum class soft_usb_protocol : uint32_t { urb = 1, ohci = 2, ehci = 3, ohci_and_ehci = 4 };

int32_t zuvo_soft_usb_init(uint32_t mtu);
int32_t zuvo_soft_usbh_open();
int32_t zuvo_soft_usbh_start();
int32_t zuvo_soft_usbh_close();

// Without a stack no protocol can be taken: always 1.
int32_t zuvo_soft_usbh_set_protocol(soft_usb_protocol protocol);

int32_t zuvo_soft_usbh_config(uint32_t mtu);

// A device-side family that nothing calls: each prints that it was called and returns 0.
int32_t zuvo_usb_open();
int32_t zuvo_usb_close();
int32_t zuvo_usb_get_ver();
int32_t zuvo_usb_config();
int32_t zuvo_usb_start();
int32_t zuvo_usb_stop();
int32_t zuvo_usb_pkt_to_host();
int32_t zuvo_usb_get_last_error();

}  // namespace zarko
