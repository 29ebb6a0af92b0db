#include "imaging/client_topology.h"

#include <algorithm>
#include <vector>

#include "input/ddc/ddc.h"
#include "runtime/event_log.h"

namespace zarko::img {
namespace {

using rotations = std::array<uint32_t, max_displays>;

rotations fit_to_monitors(std::span<sZUVO_DISPLAY_TOPOLOGY> displays) {
  rotations turned{};
  if (const eZUVO_ERR status = check_topology(displays, turned)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "zuvo_mgmt_ddc_check_topology() failed");
    turned = {};
  }
  for (uint32_t display = 0; display < max_displays; ++display) {
    const auto state =
        display < displays.size() ? display_state::connected : display_state::disconnected;
    if (const eZUVO_ERR status = zuvo_mgmt_ddc_set_display_state(display, state)) {
      ZUVO_LOG_ERROR(MGMT_IMG, status, "zuvo_mgmt_ddc_set_display_state() failed");
    }
  }
  return turned;
}

void log_entry(const char* which, size_t index, const display_entry& entry) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "%s Display %zu size %dx%d origin %d,%d rot %d", which, index,
                  entry.width, entry.height, entry.x, entry.y, entry.rotation);
}

}  // namespace

void client_topology::set(std::span<const sZUVO_DISPLAY_TOPOLOGY> wanted, bool hardware_peer) {
  std::vector displays(wanted.begin(), wanted.end());
  if (displays.size() > max_displays) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS,
                   "topology contains %zu displays, which is greater than max %zu", displays.size(),
                   max_displays);
    displays.resize(max_displays);
  }
  const rotations turned = hardware_peer ? fit_to_monitors(displays) : rotations{};

  const std::scoped_lock lock{mutex_};
  current_ = {};
  ZUVO_LOG_INFO(MGMT_IMG, "detected new display topology:");
  for (size_t i = 0; i < displays.size(); ++i) {
    const auto& [x, y, width, height] = displays[i];
    ZUVO_LOG_INFO(MGMT_IMG, "display %zu: origin=(%d,%d), resolution=(%d,%d), rotation %d", i, x, y,
                  width, height, turned[i]);
    current_[i] = {x, y, static_cast<uint16_t>(width), static_cast<uint16_t>(height), turned[i]};
  }
  changed_ = ever_set_ = true;
}

display_entries client_topology::current() const {
  const std::scoped_lock lock{mutex_};
  return current_;
}

std::optional<display_entries> client_topology::take_change(bool hardware_peer,
                                                            const display_entries& shown) {
  const std::scoped_lock lock{mutex_};
  if (!ever_set_) previous_ = shown;
  if (!std::exchange(changed_, false)) return std::nullopt;
  if (hardware_peer && !differs_from_previous()) {
    ZUVO_LOG_INFO(
        MGMT_IMG,
        "Not pushing display topology because the omra client window has not changed size");
    return std::nullopt;
  }
  ZUVO_LOG_INFO(MGMT_IMG, "Pushing display topology to the server");
  return previous_ = current_;
}

bool client_topology::differs_from_previous() const {
  for (size_t i = 0; i < max_displays; ++i) {
    log_entry("detected", i, current_[i]);
    log_entry("previous", i, previous_[i]);
    if (current_[i] != previous_[i]) return true;
  }
  return false;
}

}  // namespace zarko::img
