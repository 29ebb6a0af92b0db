// The host role's monitor is off while power saving or standby, or both, want it off.
//
// Standby is entered and left on "mgmt_img". Power saving waits for that thread, so it belongs on
// another; the caller keeps the two apart.
#pragma once

#include "runtime/status.h"

namespace zarko::img {

class monitor_state {
 public:
  eZUVO_ERR mgmt_img_power_save_enter();
  eZUVO_ERR mgmt_img_power_save_exit();

  // `changed` says whether the monitor is being turned off or on for it.
  eZUVO_ERR mgmt_img_standby_enter(bool& changed);
  eZUVO_ERR mgmt_img_standby_exit(bool& changed);

 private:
  struct mode;

  eZUVO_ERR enter(const mode& entered, bool& changed);
  eZUVO_ERR leave(const mode& left, const mode& other, bool& changed);

  static const mode power_saving_mode;
  static const mode standby_mode;

  bool power_saving_ = false;
  bool standby_ = false;
  bool monitor_on_ = true;
};

}  // namespace zarko::img
