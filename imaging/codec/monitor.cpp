#include "imaging/codec/monitor.h"

#include <utility>

#include "imaging/events.h"
#include "imaging/imaging.h"

namespace zarko::img {

eZUVO_ERR monitor_state::mgmt_img_standby_enter(bool& changed) {
  changed = false;
  if (std::exchange(standby_, true)) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "Entering standby mode: %s.",
                 monitor_on_ ? "Turning monitor off" : "Monitor already off");
  if (!monitor_on_) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = zuvo_mgmt_img_standby_on(only_pri)) return status;
  monitor_on_ = false;
  changed = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR monitor_state::mgmt_img_standby_exit(bool& changed) {
  changed = false;
  if (!std::exchange(standby_, false)) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "Exiting standby mode: Turning monitor on.");
  if (monitor_on_) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = zuvo_mgmt_img_standby_off(only_pri)) return status;
  monitor_on_ = changed = true;
  return ZUVO_SUCCESS;
}

}  // namespace zarko::img
