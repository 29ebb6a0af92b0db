#include "imaging/codec/monitor.h"

#include <utility>

#include "imaging/events.h"
#include "imaging/imaging.h"

namespace zarko::img {

struct monitor_state::mode {
  const char* name;
  const char* keeps_monitor_off;
  bool monitor_state::*active;
  eZUVO_ERR (*turn_off)(uint32_t pri);
  eZUVO_ERR (*turn_on)(uint32_t pri);
};

const monitor_state::mode monitor_state::power_saving_mode{
    "power saving", "In power save mode - monitor remaining off", &monitor_state::power_saving_,
    zuvo_mgmt_img_pause, zuvo_mgmt_img_resume};

const monitor_state::mode monitor_state::standby_mode{
    "standby", "In standby mode - monitor remaining off", &monitor_state::standby_,
    zuvo_mgmt_img_standby_on, zuvo_mgmt_img_standby_off};

eZUVO_ERR monitor_state::mgmt_img_power_save_enter() {
  bool changed = false;
  return enter(power_saving_mode, changed);
}

eZUVO_ERR monitor_state::mgmt_img_power_save_exit() {
  bool changed = false;
  return leave(power_saving_mode, standby_mode, changed);
}

eZUVO_ERR monitor_state::mgmt_img_standby_enter(bool& changed) {
  return enter(standby_mode, changed);
}

eZUVO_ERR monitor_state::mgmt_img_standby_exit(bool& changed) {
  return leave(standby_mode, power_saving_mode, changed);
}

eZUVO_ERR monitor_state::enter(const mode& entered, bool& changed) {
  changed = false;
  if (std::exchange(this->*entered.active, true)) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "Entering %s mode: %s.", entered.name,
                 monitor_on_ ? "Turning monitor off" : "Monitor already off");
  if (!monitor_on_) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = entered.turn_off(only_pri)) return status;
  monitor_on_ = false;
  changed = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR monitor_state::leave(const mode& left, const mode& other, bool& changed) {
  changed = false;
  if (!std::exchange(this->*left.active, false)) return ZUVO_SUCCESS;
  const bool stays_off = this->*other.active;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "Exiting %s mode: %s.", left.name,
                 stays_off ? other.keeps_monitor_off : "Turning monitor on");
  if (monitor_on_ || stays_off) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = left.turn_on(only_pri)) return status;
  monitor_on_ = changed = true;
  return ZUVO_SUCCESS;
}

}  // namespace zarko::img
