// What travels on the queue "mgmt_ddc_mq".
#pragma once

#include <cstdint>

namespace zarko::ddc {

enum event : uint32_t {
  EVENT_MGMT_DDC_OPEN = 0,
  EVENT_MGMT_DDC_RESET = 1,
  EVENT_MGMT_DDC_ACTIVATE = 2,
  EVENT_MGMT_DDC_FCC_OPEN = 3,
  EVENT_MGMT_DDC_FCC_OPEN_TIMEOUT = 4,
  EVENT_MGMT_DDC_FCC_RX_DATA = 5,
  EVENT_MGMT_DDC_FCC_RESET = 6,
  EVENT_MGMT_DDC_DISPLAY_CONNECTED = 11,
  EVENT_MGMT_DDC_DISPLAY_DISCONNECTED = 12,
  EVENT_MGMT_DDC_SWAP_DISPLAY = 15,
  EVENT_MGMT_DDC_TOGGLE_HOTPLUG = 16,
};

struct message {
  event type;
  uint32_t pri = 0;
  uint32_t display = 0;
  uint32_t other_display = 0;  // of a swap

  bool operator==(const message&) const = default;
};

}  // namespace zarko::ddc
