// What the DDC manager knows of the four displays, and how the client finds its own.
// Plain values: the manager's mutex guards the one instance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "input/ddc/ddc.h"
#include "platform/monitors.h"

namespace zarko::ddc {

// A value of ours that the peer may override for the length of a session.
template <typename T>
class overridable {
 public:
  explicit overridable(T own = {}) : own_{own} {}

  const T& get() const { return override_ ? *override_ : own_; }
  T& get() { return override_ ? *override_ : own_; }

  void set_own(const T& value) { *this = overridable{value}; }
  void override_with(const T& value) { override_ = value; }
  void restore() { override_.reset(); }

 private:
  T own_;
  std::optional<T> override_;
};

struct display {
  platform::monitor_placement layout;  // with the size in the display's own, unrotated orientation
  overridable<edid_slot> edid;
  overridable<display_state> state{display_state::unknown};
  sZUVO_DMT_TIMING native;  // as found at start-up

  bool is_attached() const { return state.get() == display_state::connected; }
  bool is_connected() const { return is_attached() && has_edid_header(base_block(edid.get())); }
};

struct display_set {
  std::array<display, ddc_max_displays> displays;
  uint32_t found = 0;

  // From the negotiation, at activation.
  uint32_t to_announce = 0;
  bool edid_modification_enabled = false;
};

// The first four monitors that have a usable EDID, the primary one first. If there is none, four
// displays with the default EDID.
display_set discover_displays(std::span<const platform::monitor> monitors);

// Exchanges their layouts and EDIDs.
void mgmt_ddc_swap_display_data(display& a, display& b);

sZUVO_DDC_SUPPORTED_RESOLUTIONS supported_resolutions(const display_set& set, uint8_t index);

}  // namespace zarko::ddc
