#include "input/ddc/displays.h"

#include <algorithm>
#include <utility>

#include "runtime/event_log.h"

namespace zarko::ddc {
namespace {

struct monitor_edid {
  edid_slot slot{};  // the base block alone
  sZUVO_DMT_TIMING native;
};

std::optional<monitor_edid> edid_find(const platform::monitor& monitor) {
  if (!monitor.edid) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_FOUND,
                   "(edid_find): could not query EDID in registry (code %d)", ZUVO_ERR_NOT_FOUND);
    return std::nullopt;
  }
  monitor_edid edid;
  byte_reader{*monitor.edid}.copy_to(base_block(edid.slot));
  if (const eZUVO_ERR status = zuvo_dmt_calc_dmt_from_edid(edid.native, base_block(edid.slot))) {
    ZUVO_LOG_ERROR(MGMT_DDC, status, "(edid_find): Invalid EDID read from registry");
    return std::nullopt;
  }
  return edid;
}

void log_monitor(const platform::monitor& monitor) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(extract_edid): Found adapter '%s'", monitor.adapter.c_str());
  ZUVO_LOG_DETAIL(MGMT_DDC, "(extract_edid): DeviceName   '%s'", monitor.name.c_str());
  ZUVO_LOG_DETAIL(MGMT_DDC, "(extract_edid): DeviceKey    '%s'", monitor.device_path.c_str());
  ZUVO_LOG_DETAIL(MGMT_DDC, "(extract_edid): Looking up EDID information...");
}

// Monitors that the platform does not place stand side by side, at their native size.
void extract_edid(display_set& set, std::span<const platform::monitor> monitors) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(extract_edid): There are %zu monitors attached to the desktop",
                  monitors.size());
  uint32_t primary = 0;
  int32_t right_edge = 0;
  for (const platform::monitor& monitor : monitors) {
    if (set.found == ddc_max_displays) break;
    log_monitor(monitor);
    const std::optional<monitor_edid> edid = edid_find(monitor);
    if (!edid) {
      ZUVO_LOG_INFO(MGMT_DDC, "(extract_edid): Did not find a monitor for this adapter!");
      continue;
    }
    const uint32_t index = set.found++;
    ZUVO_LOG_INFO(MGMT_DDC, "(extract_edid): Found an EDID for display %d", index);
    set.displays[index].edid.set_own(edid->slot);

    platform::monitor_placement& layout = set.displays[index].layout;
    layout = monitor.placement.value_or(
        platform::monitor_placement{right_edge, 0, edid->native.width(), edid->native.height()});
    right_edge = layout.x + static_cast<int32_t>(layout.width);
    if (is_portrait(layout.rotation)) std::swap(layout.width, layout.height);
    if (layout.x == 0 && layout.y == 0) primary = index;
    ZUVO_LOG_INFO(MGMT_DDC, "(extract_edid): Display %d topology: %dx%d, position %d,%d rot %d",
                  index, layout.width, layout.height, layout.x, layout.y, layout.rotation);
  }
  if (primary != 0) {
    ZUVO_LOG_INFO(MGMT_DDC, "(extract_edid): forcing primary display to display 0");
    mgmt_ddc_swap_display_data(set.displays[0], set.displays[primary]);
  }
}

}  // namespace

display_set discover_displays(std::span<const platform::monitor> monitors) {
  display_set set;
  for (uint8_t index = 0; index < ddc_max_displays; ++index) {
    set.displays[index].edid.set_own(default_edid(index));
  }
  extract_edid(set, monitors);
  if (set.found == 0) {
    set.found = ddc_max_displays;
    ZUVO_LOG_INFO(MGMT_DDC, "(thread_entry): Client EDIDs not found. Using defaults.");
  }
  for (uint32_t index = 0; index < ddc_max_displays; ++index) {
    display& each = set.displays[index];
    each.state.set_own(index < set.found ? display_state::connected : display_state::disconnected);
    zuvo_dmt_calc_dmt_from_edid(each.native, base_block(each.edid.get()));  // known to be usable
    if (!each.is_attached()) continue;
    ZUVO_LOG_INFO(MGMT_DDC, "(thread_entry): Display %d native resolution %dx%d @ %d Hz", index,
                  each.native.width(), each.native.height(), each.native.refresh_hz);
  }
  return set;
}

void mgmt_ddc_swap_display_data(display& a, display& b) {
  std::swap(a.layout, b.layout);
  std::swap(a.edid, b.edid);
}

sZUVO_DDC_SUPPORTED_RESOLUTIONS supported_resolutions(const display_set& set, uint8_t index) {
  using enum sZUVO_DDC_SUPPORTED_RESOLUTIONS::listing;
  const display& asked = set.displays[index];
  if (!asked.is_attached()) return {index, not_connected};
  return {index, listed, edid_resolutions(base_block(asked.edid.get()))};
}

}  // namespace zarko::ddc
