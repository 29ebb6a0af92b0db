#include "imaging/codec/host_displays.h"

#include <algorithm>

#include "imaging/events.h"
#include "pri/pri.h"
#include "runtime/rtos.h"

namespace zarko::img {
namespace {

constexpr uint32_t monitor_wait_ms = 5000;
constexpr uint32_t monitor_poll_ms = 10;
constexpr sZUVO_DISPLAY_TOPOLOGY fallback_display{0, 0, 1280, 1024};

bool is_empty(const sZUVO_DISPLAY_TOPOLOGY& rectangle) {
  return rectangle.width < 1 || rectangle.height < 1;
}

// The displays up to the first that is absent.
std::vector<host_display> displays_of(const display_entries& entries) {
  std::vector<host_display> displays;
  for (const display_entry& entry : entries) {
    const host_display display{{entry.x, entry.y, entry.width, entry.height}, entry.rotation};
    if (is_empty(display.rectangle)) break;
    displays.push_back(display);
  }
  return displays;
}

struct extent {
  int64_t left, top, right, bottom;
};

extent extent_of(const host_display& display) {
  auto [x, y, width, height] = display.rectangle;
  if (is_portrait(display.rotation)) std::swap(width, height);
  return {x, y, int64_t{x} + width, int64_t{y} + height};
}

bool monitor_supports(uint8_t index, const host_display& display) {
  const auto [x, y, width, height] = display.rectangle;
  const bool supported = std::ranges::any_of(
      zuvo_mgmt_ddc_get_supported_resolutions(only_pri, index).entries,
      [&, size = std::pair{width, height}](const display_resolution& mode) {
        return std::cmp_equal(mode.width, size.first) && std::cmp_equal(mode.height, size.second);
      });
  ZUVO_LOG_INFO(MGMT_IMG, "Display %d %s received resolution %dx%d  rot:%d", index,
                supported ? "supports the" : "does not support", width, height, display.rotation);
  return supported;
}

bool monitors_support(const std::vector<host_display>& displays) {
  bool all = true;
  for (size_t i = 0; i < displays.size(); ++i) {
    all &= monitor_supports(static_cast<uint8_t>(i), displays[i]);
  }
  return all;
}

void warn_of_overlaps(const std::vector<host_display>& displays) {
  for (size_t i = 0; i < displays.size(); ++i) {
    for (size_t j = i + 1; j < displays.size(); ++j) {
      const extent a = extent_of(displays[i]);
      const extent b = extent_of(displays[j]);
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        ZUVO_LOG_INFO(MGMT_IMG, "Warning:  Overlapping displays detected: %zu and %zu", i, j);
      }
    }
  }
}

void arrange_if_unplaced(std::vector<host_display>& displays) {
  const auto at_origin = [](const host_display& d) { return !d.rectangle.x && !d.rectangle.y; };
  if (displays.size() < 2 || !std::ranges::all_of(displays, at_origin)) return;
  ZUVO_LOG_INFO(MGMT_IMG,
                "Client sent no display positioning information. Arranging horizontally:");
  for (size_t i = 1; i < displays.size(); ++i) {
    displays[i].rectangle.x = static_cast<int32_t>(extent_of(displays[i - 1]).right);
  }
}

std::optional<sZUVO_DMT_TIMING> timing_of(uint8_t index, const host_display& display) {
  if (display.timing) return display.timing;
  sZUVO_DMT_TIMING timing;
  if (zuvo_mgmt_ddc_get_dmt_for_resolution(
          only_pri, index, static_cast<uint16_t>(display.rectangle.width),
          static_cast<uint16_t>(display.rectangle.height), timing) != ZUVO_SUCCESS) {
    return std::nullopt;
  }
  return timing;
}

bool any_monitor_connected() {
  for (uint8_t display = 0; display < max_displays; ++display) {
    if (zuvo_mgmt_ddc_is_connected(only_pri, display)) return true;
  }
  return false;
}

}  // namespace

// ---- From the client to the front end

void host_displays::process_display_topology_cfg_ack(const display_entries& wanted,
                                                     bool software_peer, bool force) {
  std::vector<host_display> displays = displays_of(wanted);
  if (displays.empty() || !(monitors_support(displays) || software_peer)) {
    displays = native_displays();
  }
  if (displays.empty()) {
    ZUVO_LOG_INFO(
        MGMT_IMG,
        "process_display_topology_cfg_ack: Client has no active displays. Using fallback %dx%d but not forcing topology",
        fallback_display.width, fallback_display.height);
    displays = {{fallback_display}};
    force = false;
  }
  arrange_if_unplaced(displays);
  apply(displays, force);
}

void host_displays::set_topology(const display_entries& wanted) {
  std::vector<host_display> displays = displays_of(wanted);
  arrange_if_unplaced(displays);
  apply(displays, true);
}

std::vector<host_display> host_displays::native_displays() {
  if (!std::exchange(waited_for_monitor_, true)) wait_for_monitor();
  std::vector<host_display> displays;
  for (uint8_t display = 0; display < max_displays; ++display) {
    sZUVO_DMT_TIMING timing;
    if (zuvo_mgmt_ddc_is_connected(only_pri, display) &&
        zuvo_mgmt_ddc_get_native_dmt(only_pri, display, timing) == ZUVO_SUCCESS) {
      displays.push_back({{0, 0, timing.width(), timing.height()}, 0, timing});
    }
  }
  return displays;
}

// The client's EDIDs travel beside the imaging exchange, and may be a moment behind it.
void host_displays::wait_for_monitor() {
  if (!negotiated_capabilities(only_pri).ddc_interop_ctxt.enabled()) return;
  for (uint32_t waited_ms = 0; !any_monitor_connected(); waited_ms += monitor_poll_ms) {
    if (waited_ms == monitor_wait_ms) {
      ZUVO_LOG_INFO(MGMT_IMG, "No EDID/Hotplug was received. Waited for %d(ms)", waited_ms);
      return;
    }
    zuvo_rtos_thread_sleep(monitor_poll_ms);
  }
}

void host_displays::apply(const std::vector<host_display>& displays, bool force) {
  if (displays.empty()) {
    hooks_.soft_img_topology_done();
    return;
  }
  warn_of_overlaps(displays);
  std::vector<sZUVO_DMT_TIMING> timings;
  for (size_t i = 0; i < displays.size(); ++i) {
    timings.push_back(timing_of(static_cast<uint8_t>(i), displays[i]).value_or(sZUVO_DMT_TIMING{}));
  }
  hooks_.soft_img_topology_begin();
  hooks_.soft_img_set_display_count(displays, force);
  hooks_.soft_img_set_display_timing(timings);
  hooks_.soft_img_topology_end();
}

// ---- From the front end to the client

uint32_t host_displays::describe(display_layout& layout) {
  const display_map_table map = zuvo_pri_ctxt_get(only_pri)->display_map;
  uint32_t active = 0;
  for (uint8_t i = 0; i < max_displays; ++i) {
    host_display display;
    if (hooks_.soft_img_get_display_info(i, display) != ZUVO_SUCCESS) continue;
    if (is_empty(display.rectangle)) continue;
    const auto [x, y, width, height] = display.rectangle;
    ZUVO_LOG_INFO(MGMT_IMG,
                  "dmt_send: Image Engine detected display #%d (%dx%d) with offset (%dx%d)", i,
                  width, height, x, y);

    const std::optional timing = timing_of(i, display);
    if (!timing) {
      ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_SUPPORTED,
                     "dmt_send: Cannot calculate monitor timing for %dx%d resolution.", width,
                     height);
      continue;
    }
    if (map.supported && map.entries[i].valid) hooks_.soft_img_display_remap(i);
    if (mgmt_img_display_enable(i) != ZUVO_SUCCESS) continue;

    byte_writer out{layout.timings[i].bytes};
    write_dmt_timing(out, *timing);
    layout.displays[i] = {x, y, timing->width(), timing->height(), display.rotation};
    active |= 1u << i;
  }
  return active;
}

eZUVO_ERR host_displays::mgmt_img_display_enable(uint32_t display) {
  if (std::exchange(enabled_[display], true)) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "Display %u: Unexpected request to enable video interface.", display);
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_DETAIL(MGMT_IMG, "Display %u: Transition to ENABLED", display);
  return ZUVO_SUCCESS;
}

void host_displays::disable_all() {
  for (uint32_t display = 0; display < max_displays; ++display) {
    if (!std::exchange(enabled_[display], false)) continue;
    ZUVO_LOG_DETAIL(MGMT_IMG, "Display %u: Transition to DISABLED", display);
  }
}

}  // namespace zarko::img
