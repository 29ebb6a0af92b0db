// The DDC manager describes the client's displays to the server: which of four are attached, their
// EDIDs, and changes to them while the session runs. In the host role it keeps what the client
// has told it.
//
// The session manager opens, activates and resets it (pri/media_manager.h); the imaging manager
// asks it about displays. Any thread may call, and no call waits for the "mgmt_ddc" thread. A query
// before init, or about a PRI or display that does not exist, is fatal.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "input/ddc/display_topology.h"
#include "input/ddc/dmt.h"
#include "input/ddc/edid.h"
#include "pri/media_manager.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr uint32_t ddc_max_displays = 4;

enum class display_state : uint32_t { connected = 1, disconnected = 2, unknown = 5 };

// Rotations are quarter turns, 0 to 3.
constexpr bool is_portrait(uint32_t rotation) { return rotation % 2 == 1; }

// ---- Life cycle

eZUVO_ERR zuvo_mgmt_ddc_init();
eZUVO_ERR zuvo_mgmt_ddc_open(uint32_t pri, session_cback cback);  // the first callback stays
eZUVO_ERR zuvo_mgmt_ddc_activate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_ddc_reset(uint32_t pri);

// ---- News of the peer's displays

inline constexpr uint32_t ddc_event_display_connected = 0x10;
inline constexpr uint32_t ddc_event_display_disconnected = 0x20;

// Called on "mgmt_ddc" with no lock held; it should only post. The first registration stays.
using ddc_img_cback = std::function<void(uint32_t pri, uint32_t events, uint32_t display)>;
eZUVO_ERR zuvo_mgmt_ddc_register_img_cback(ddc_img_cback cback);

// ---- Queries

struct ddc_status {
  std::array<display_state, ddc_max_displays> states;
  std::array<edid_slot, ddc_max_displays> edids;
};

struct sZUVO_DDC_SUPPORTED_RESOLUTIONS {
  enum class listing : uint32_t { listed = 1, not_connected = 3 };

  uint8_t display;
  listing status;
  std::vector<display_resolution> entries;
};

struct sZUVO_DDC_MONITOR_TYPES {
  std::array<bool, ZUVO_DMT_MONITOR_LAST> supported{};  // by standard mode
  uint8_t count = 0;
};

ddc_status zuvo_mgmt_ddc_get_status(uint32_t pri);
eZUVO_ERR zuvo_mgmt_ddc_get_inventory(uint32_t pri, uint8_t display);
sZUVO_DDC_SUPPORTED_RESOLUTIONS zuvo_mgmt_ddc_get_supported_resolutions(uint32_t pri,
                                                                        uint8_t display);

// Attached, and its EDID is known.
bool zuvo_mgmt_ddc_is_connected(uint32_t pri, uint8_t display);

// These two give ZUVO_ERR_FAILURE for a display that is not attached.
eZUVO_ERR zuvo_mgmt_ddc_get_native_dmt(uint32_t pri, uint8_t display, sZUVO_DMT_TIMING& timing);
eZUVO_ERR zuvo_mgmt_ddc_get_supported_monitor_types(uint32_t pri, uint8_t display,
                                                    sZUVO_DDC_MONITOR_TYPES& types);

// The display's native timing if it has this size, else the standard mode, else
// ZUVO_ERR_NOT_SUPPORTED.
eZUVO_ERR zuvo_mgmt_ddc_get_dmt_for_resolution(uint32_t pri, uint8_t display, uint16_t width,
                                               uint16_t height, sZUVO_DMT_TIMING& timing);

// ---- The host application's layout (client role)

// Fits the entries, in place, to what the attached displays can show, and gives a rotation for
// each; `rotations` is at least as long as `entries`. A rotated display's size comes back in its
// own, unrotated orientation.
eZUVO_ERR check_topology(std::span<sZUVO_DISPLAY_TOPOLOGY> entries, std::span<uint32_t> rotations);

// Tells the server that the layout uses, or no longer uses, one of the announced displays.
eZUVO_ERR zuvo_mgmt_ddc_set_display_state(uint32_t display, display_state state);

}  // namespace zarko
