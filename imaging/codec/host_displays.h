// The host role's displays: fitting the layout that the client wants to its monitors, handing it to
// the display front end, and describing what the front end then shows. Runs on "mgmt_img".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/control/apdu.h"
#include "imaging/host_hooks.h"

namespace zarko::img {

class host_displays {
 public:
  explicit host_displays(soft_img_hooks& hooks) : hooks_{hooks} {}

  // For a new session.
  void reset() { waited_for_monitor_ = false; }

  // The layout of a QUAD_CFG_ACK. A software client can show any size; a hardware client's layout
  // that does not fit, or a missing one, gives way to the monitors' own.
  void process_display_topology_cfg_ack(const display_entries& wanted, bool software_peer,
                                        bool force);
  // The layout of a TOPOLOGY APDU.
  void set_topology(const display_entries& wanted);

  // Fills in what the front end shows, enables those displays, and gives their mask.
  uint32_t describe(display_layout& layout);
  void disable_all();

 private:
  std::vector<host_display> native_displays();
  void wait_for_monitor();
  void apply(const std::vector<host_display>& displays, bool force);
  eZUVO_ERR mgmt_img_display_enable(uint32_t display);

  soft_img_hooks& hooks_;
  std::array<bool, max_displays> enabled_{};
  bool waited_for_monitor_ = false;
};

}  // namespace zarko::img
