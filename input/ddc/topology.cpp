// There are two ways to fit. If the server takes new EDIDs during a session, any standard mode will
// do, and the display's EDID is rewritten to prefer it. If not, only what the EDID lists will do.
#include "input/ddc/topology.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "runtime/event_log.h"

namespace zarko::ddc {
namespace {

constexpr uint32_t half_turn = 2;
constexpr uint16_t tallest_fitted_mode = 2048;

struct extent {
  int32_t width = 0;
  int32_t height = 0;

  extent rotated(uint32_t rotation) const {
    return is_portrait(rotation) ? extent{height, width} : *this;
  }
  bool operator==(const extent&) const = default;
};

// Of a topology entry, a layout or a resolution.
extent extent_of(const auto& sized) {
  return {static_cast<int32_t>(sized.width), static_cast<int32_t>(sized.height)};
}
extent extent_of(const sZUVO_DMT_TIMING& timing) { return {timing.width(), timing.height()}; }

void resize(sZUVO_DISPLAY_TOPOLOGY& entry, extent size) {
  entry.width = size.width;
  entry.height = size.height;
}

// The best candidate so far by one ranking; of equals, the first.
template <typename Mode>
struct pick {
  const Mode* mode = nullptr;
  std::pair<int32_t, int32_t> rank;

  void consider(const Mode& candidate, std::pair<int32_t, int32_t> its_rank) {
    if (!mode || its_rank > rank) *this = {&candidate, its_rank};
  }
};

// The largest mode that fits; failing that, one that fits in one direction; failing that, the
// smallest. None when no mode has a size.
template <typename Mode>
const Mode* choose_mode(const char* scan, const std::vector<Mode>& modes, extent wanted,
                        uint32_t rotation) {
  pick<Mode> best, widest, tallest, smallest;
  for (const Mode& mode : modes) {
    const auto [width, height] = extent_of(mode).rotated(rotation);
    ZUVO_LOG_DETAIL(MGMT_DDC, "(%s): cw=%d ch=%d rot=%d prw=%d prh=%d lvw=%d lvh=%d rr=%d", scan,
                    wanted.width, wanted.height, rotation, width, height, best.rank.first,
                    best.rank.second, mode.refresh_hz);
    if (width == 0 || height == 0) continue;
    if (width <= wanted.width && height <= wanted.height) best.consider(mode, {width, height});
    if (width <= wanted.width) widest.consider(mode, {width, -height});
    if (height <= wanted.height) tallest.consider(mode, {height, -width});
    smallest.consider(mode, {-width, -height});
  }
  if (best.mode) return best.mode;
  if (wanted.width >= wanted.height && widest.mode) return widest.mode;
  return tallest.mode ? tallest.mode : smallest.mode;
}

// ---- Without EDID modification

// The size is as the user sees it. None for a display that is not attached, or whose EDID lists
// nothing with a size.
std::optional<extent> fit_topology_scan_edid(const display_set& set, uint8_t index,
                                             uint32_t rotation, extent wanted) {
  const sZUVO_DDC_SUPPORTED_RESOLUTIONS list = supported_resolutions(set, index);
  if (list.status != sZUVO_DDC_SUPPORTED_RESOLUTIONS::listing::listed) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY, "(fit_topology): Display %d not attached!", index);
    return std::nullopt;
  }
  const display_resolution* chosen = choose_mode(__func__, list.entries, wanted, rotation);
  if (!chosen) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_FOUND,
                   "(fit_topology): failed to find supported resolutions!");
    return std::nullopt;
  }
  return extent_of(*chosen).rotated(rotation);
}

uint32_t reported_rotation(uint32_t rotation) {
  if (rotation != half_turn) return rotation;
  ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): Not sending 180deg rotation to the host");
  return 0;
}

// A single window may fill another monitor than the first; that one then becomes display 0.
eZUVO_ERR fit_single_display(const display_set& set, sZUVO_DISPLAY_TOPOLOGY& entry,
                             uint32_t& rotation, std::vector<message>& to_post) {
  const extent wanted = extent_of(entry);
  rotation = set.displays[0].layout.rotation;
  std::optional<extent> size = fit_topology_scan_edid(set, 0, rotation, wanted);
  if (!size) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY, "(check_topology): Could not fit client topology");
    return ZUVO_ERR_NOT_READY;
  }
  for (uint32_t other = 1; other < set.found && size != wanted; ++other) {
    const platform::monitor_placement& layout = set.displays[other].layout;
    if (extent_of(layout).rotated(layout.rotation) != wanted) continue;
    to_post.push_back({.type = EVENT_MGMT_DDC_SWAP_DISPLAY, .display = 0, .other_display = other});
    size = wanted;
    rotation = layout.rotation;
  }
  rotation = reported_rotation(rotation);
  resize(entry, size->rotated(rotation));
  ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): Fitted display 0 topology to %dx%d rot %d",
                entry.width, entry.height, rotation);
  return ZUVO_SUCCESS;
}

// Gives the rotation to report.
uint32_t fit_one_of_several(const display_set& set, uint8_t index, sZUVO_DISPLAY_TOPOLOGY& entry) {
  const uint32_t local_rotation = set.displays[index].layout.rotation;
  const uint32_t rotation = reported_rotation(local_rotation);
  const extent wanted = extent_of(entry);
  const std::optional<extent> size = fit_topology_scan_edid(set, index, rotation, wanted);
  if (!size) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY,
                   "(check_topology): Could not fit display %d topology", index);
  } else if (size != wanted) {
    ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): Display %d size (%dx%d rot %d) not present in EDID",
                  index, wanted.width, wanted.height, rotation);
  }
  resize(entry, size.value_or(wanted).rotated(rotation));
  ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): Checked display %d topology %dx%d rot %d", index,
                entry.width, entry.height, local_rotation);
  return rotation;
}

eZUVO_ERR check_topology_edid_modification_disabled(const display_set& set,
                                                    std::span<sZUVO_DISPLAY_TOPOLOGY> entries,
                                                    std::span<uint32_t> rotations,
                                                    std::vector<message>& to_post) {
  if (entries.size() == 1) return fit_single_display(set, entries[0], rotations[0], to_post);
  for (size_t index = 0; index < entries.size(); ++index) {
    rotations[index] = fit_one_of_several(set, static_cast<uint8_t>(index), entries[index]);
  }
  return ZUVO_SUCCESS;
}

// ---- With EDID modification

sZUVO_DMT_TIMING derive_best_fit_topology_scan_dmt_list(const display_set& set, extent wanted,
                                                        uint32_t rotation) {
  std::vector<sZUVO_DMT_TIMING> modes{standard_timings().begin(), standard_timings().end()};
  for (const display& local : std::span{set.displays}.first(set.found)) {
    if (local.native.height() <= tallest_fitted_mode) modes.push_back(local.native);
  }
  // The standard modes all have a size.
  return *choose_mode("accumulate_best_fit_dmt", modes, wanted, rotation);
}

// A mode is turned on its side only for an exact fit.
std::pair<sZUVO_DMT_TIMING, uint32_t> choose_mode_and_rotation(const display_set& set,
                                                               extent wanted) {
  const sZUVO_DMT_TIMING upright = derive_best_fit_topology_scan_dmt_list(set, wanted, 0);
  if (extent_of(upright) == wanted) return {upright, 0};
  const sZUVO_DMT_TIMING turned = derive_best_fit_topology_scan_dmt_list(set, wanted, 1);
  if (extent_of(turned).rotated(1) == wanted) return {turned, 1};
  return {upright, 0};
}

void check_topology_edid_modification_enabled(display_set& set,
                                              std::span<sZUVO_DISPLAY_TOPOLOGY> entries,
                                              std::span<uint32_t> rotations,
                                              std::vector<message>& to_post) {
  for (uint32_t index = 0; index < entries.size(); ++index) {
    const auto [mode, rotation] = choose_mode_and_rotation(set, extent_of(entries[index]));
    const edid_span edid = base_block(set.displays[index].edid.get());
    sZUVO_DMT_TIMING preferred;
    zuvo_dmt_calc_dmt_from_edid(preferred, edid);
    if (extent_of(preferred) != extent_of(mode)) {
      zuvo_dmt_build_edid_dtd(mode, edid);
      to_post.push_back({.type = EVENT_MGMT_DDC_TOGGLE_HOTPLUG, .display = index});
    }
    resize(entries[index], extent_of(mode));
    rotations[index] = rotation;
    ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): Fitted display %d topology to %dx%d rot %d", index,
                  mode.width(), mode.height(), rotation);
  }
}

// ---- Before either

// The server can clear a display's EDID or replace it with anything. After this each has a timing.
void replace_unusable_edids(display_set& set) {
  for (uint8_t index = 0; index < ddc_max_displays; ++index) {
    overridable<edid_slot>& edid = set.displays[index].edid;
    sZUVO_DMT_TIMING timing;
    if (zuvo_dmt_calc_dmt_from_edid(timing, base_block(edid.get())) != ZUVO_SUCCESS) {
      edid.override_with(default_edid(index));
    }
  }
}

void put_primary_first(std::span<sZUVO_DISPLAY_TOPOLOGY> entries) {
  const auto primary = std::find_if(entries.begin() + 1, entries.end(),
                                    [](const auto& entry) { return entry.x == 0 && entry.y == 0; });
  if (primary == entries.end()) return;
  ZUVO_LOG_INFO(MGMT_DDC, "(check_topology): forcing primary display to display id 0");
  std::swap(*primary, entries[0]);
}

}  // namespace

eZUVO_ERR fit_topology(display_set& set, std::span<sZUVO_DISPLAY_TOPOLOGY> entries,
                       std::span<uint32_t> rotations, std::vector<message>& to_post) {
  if (!set.displays[0].is_connected()) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY, "(check_topology): no displays connected!");
    return ZUVO_ERR_NOT_READY;
  }
  replace_unusable_edids(set);
  put_primary_first(entries);
  if (!set.edid_modification_enabled) {
    return check_topology_edid_modification_disabled(set, entries, rotations, to_post);
  }
  check_topology_edid_modification_enabled(set, entries, rotations, to_post);
  return ZUVO_SUCCESS;
}

}  // namespace zarko::ddc
