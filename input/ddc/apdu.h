// The DDC manager's APDUs. The type word is big-endian; every other field is little-endian.
//
//   0  hot-plug        u32 state, u32 display
//   2  EDID            256 bytes, u32 display
//   5  DDC/CI request  u32 display, 40 bytes
//   7  DDC/CI reply    u32 display, 36 bytes
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "input/ddc/edid.h"
#include "runtime/bytes.h"

namespace zarko::ddc {

enum eZUVO_MGMT_DDC_APDU_TYPE : uint32_t {
  MGMT_DDC_APDU_TYPE_HOTPLUG = 0,
  MGMT_DDC_APDU_TYPE_EDID = 2,
  MGMT_DDC_APDU_TYPE_DDCCI_REQUEST = 5,
  MGMT_DDC_APDU_TYPE_DDCCI_REPLY = 7,
};

enum class hotplug_state : uint32_t { initializing = 0, attached = 1, detached = 2 };

struct hotplug_apdu {
  hotplug_state state;
  uint32_t display;
};

struct edid_apdu {
  edid_slot edid;
  uint32_t display;
};

// What DDC/CI messages say is not interpreted.
struct ddcci_request_apdu {
  uint32_t display;
};

struct ddcci_reply_apdu {
  uint32_t display;
};

struct unknown_apdu {
  uint32_t type;
};

using apdu =
    std::variant<hotplug_apdu, edid_apdu, ddcci_request_apdu, ddcci_reply_apdu, unknown_apdu>;

// None for one that is shorter than its type's layout or names a display that cannot exist.
std::optional<apdu> parse_apdu(byte_view bytes);

std::array<uint8_t, 12> encode(const hotplug_apdu& hotplug);
std::array<uint8_t, 264> encode(const edid_apdu& edid);

}  // namespace zarko::ddc
