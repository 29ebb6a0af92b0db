// The host role's monitor, which the client may ask to be put into standby and brought back.
// Entered and left on "mgmt_img".
#pragma once

#include "runtime/status.h"

namespace zarko::img {

class monitor_state {
 public:
  // `changed` says whether the monitor is being turned off or on for it.
  eZUVO_ERR mgmt_img_standby_enter(bool& changed);
  eZUVO_ERR mgmt_img_standby_exit(bool& changed);

 private:
  bool standby_ = false;
  // It stays as it was when turning it off or on failed.
  bool monitor_on_ = true;
};

}  // namespace zarko::img
