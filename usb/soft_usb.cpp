#include "usb/soft_usb.h"

#include <cstdio>

namespace zarko {
namespace {

constexpr int32_t hook_failed = 1;

int32_t print_called(const char* line) {
  std::fputs(line, stdout);
  return 0;
}

}  // namespace

int32_t zuvo_soft_usb_init(uint32_t) { return 0; }
int32_t zuvo_soft_usbh_open() { return 0; }
int32_t zuvo_soft_usbh_start() { return 0; }
int32_t zuvo_soft_usbh_close() { return 0; }
int32_t zuvo_soft_usbh_set_protocol(soft_usb_protocol) { return hook_failed; }
int32_t zuvo_soft_usbh_config(uint32_t) { return 0; }

int32_t zuvo_usb_open() { return print_called("Function zuvo_usb_open called.\n"); }
int32_t zuvo_usb_close() { return print_called("Function zuvo_usb_close called.\n"); }
int32_t zuvo_usb_get_ver() { return print_called("Function zuvo_usb_get_ver called.\n"); }
int32_t zuvo_usb_config() { return print_called("Function zuvo_usb_config called.\n"); }
int32_t zuvo_usb_start() { return print_called("Function zuvo_usb_start called.\n"); }
int32_t zuvo_usb_stop() { return print_called("Function zuvo_usb_stop called.\n"); }
int32_t zuvo_usb_pkt_to_host() { return print_called("Function zuvo_usb_pkt_to_host called.\n"); }
int32_t zuvo_usb_get_last_error() {
  return print_called("Function zuvo_usb_get_last_error called.\n");
}

}  // namespace zarko
