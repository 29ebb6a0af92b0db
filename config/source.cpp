// What all configuration sources share: loading, merging, checking and the special keys.
#include "config/source.h"

#include <algorithm>

#include "config/env.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

struct log_level_key {
  std::string_view key;
  eZUVO_EVENT_CAT module;
  const char* module_name;
};

#define LOG_LEVEL_KEY(key, module) \
  log_level_key { key, module, #module }

constexpr std::array log_level_keys{
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_ddc.log_level", ZUVO_EVENT_CAT_MGMT_DDC),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_hda.log_level", ZUVO_EVENT_CAT_MGMT_HDA),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_img.log_level", ZUVO_EVENT_CAT_MGMT_IMG),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_img_frontend.log_level", ZUVO_EVENT_CAT_IMG_FRONTEND),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_soft_usb.log_level", ZUVO_EVENT_CAT_SOFT_USB),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_usb.log_level", ZUVO_EVENT_CAT_MGMT_USB),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_kmp.log_level", ZUVO_EVENT_CAT_MGMT_KMP),
    LOG_LEVEL_KEY("zarko.zuvo_event_cat_mgmt_vchan.log_level", ZUVO_EVENT_CAT_MGMT_VCHAN),
};

constexpr std::string_view start_delay_key = "zarko.start_delay_time";
constexpr uint32_t max_start_delay_seconds = 30;

const log_level_key* find_log_level_key(std::string_view key) {
  const auto found = std::ranges::find(log_level_keys, key, &log_level_key::key);
  return found == log_level_keys.end() ? nullptr : &*found;
}

eZUVO_ERR set_log_level(const log_level_key& key, uint32_t level) {
  if (level > event_level_not_set) level = ZUVO_EVENT_LEVEL_DETAIL;
  const eZUVO_ERR status = zuvo_event_set_log_level(key.module, level);
  ZUVO_LOG(key.module, ZUVO_EVENT_LEVEL_CRITICAL, status,
           "cZUVO_MGMT_CFG::Setting log level for %s to %d.", key.module_name, level);
  return status;
}

void delay_start(uint32_t seconds) {
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS, "cZUVO_MGMT_CFG:: Delaying start for %d seconds.",
                    seconds);
  zuvo_rtos_thread_sleep(seconds * 1000);
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS, "cZUVO_MGMT_CFG:: Delay complete.");
}

uint32_t clamp_to_range(const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key, uint32_t number) {
  if (!key.clamp) return number;
  if (number < key.clamp->min) {
    ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_ERR_FAILURE,
                      "Configure parameter %s value %d below legal range clamping to minimum: %d",
                      key.name, number, key.clamp->min);
  } else if (number > key.clamp->max) {
    ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_ERR_FAILURE,
                      "Configure parameter %s value %d above legal range clamping to maximum: %d",
                      key.name, number, key.clamp->max);
  }
  return std::clamp(number, key.clamp->min, key.clamp->max);
}

std::string setting_for_log(const sZUVO_MGMT_CFG_SETTING& setting) {
  if (const auto* text = std::get_if<std::string>(&setting)) return '"' + *text + '"';
  return std::to_string(static_cast<int32_t>(std::get<uint32_t>(setting)));
}

}  // namespace

bool is_special_key(const std::string& key) {
  return key == start_delay_key || find_log_level_key(key) != nullptr;
}

eZUVO_ERR process_special_keys(const std::string& key, uint32_t number) {
  if (const log_level_key* level_key = find_log_level_key(key)) {
    return set_log_level(*level_key, number);
  }
  if (key == start_delay_key) delay_start(std::min(number, max_start_delay_seconds));
  return ZUVO_SUCCESS;
}

std::string cZUVO_MGMT_CFG::description() const {
  return (is_file() ? "file " : "registry HKEY_LOCAL_MACHINE\\") + get_source_name();
}

eZUVO_ERR cZUVO_MGMT_CFG::load() {
  rearm();
  supplied_.clear();
  if (read(supplied_) != ZUVO_SUCCESS) return ZUVO_ERR_NOT_FOUND;
  apply_config_settings(supplied_);
  ZUVO_LOG_INFO(MGMT_ENV, "Configuration %s loaded", description().c_str());
  return ZUVO_SUCCESS;
}

eZUVO_ERR cZUVO_MGMT_CFG::reload(cfg_settings& merged, cfg_key_set& deleted) {
  rearm();
  cfg_settings present;
  const eZUVO_ERR status = read(present);
  if (is_file() && status != ZUVO_SUCCESS) present = supplied_;
  if (is_file() && status == ZUVO_ERR_NOT_FOUND) {
    ZUVO_LOG_INFO(MGMT_ENV, "cZUVO_MGMT_CFG_FILE::reload: Configuration file at %s no longer exist",
                  get_source_name().c_str());
  }

  merged.insert(present.begin(), present.end());
  for (const auto& [key, setting] : supplied_) {
    if (merged.contains(key)) continue;
    deleted.insert(key);
    ZUVO_LOG_DETAIL(MGMT_ENV, "Setting parameter %s no longer exist in configuration %s",
                    key.c_str(), description().c_str());
  }
  supplied_ = std::move(present);
  return status == ZUVO_ERR_NOT_FOUND ? ZUVO_SUCCESS : status;
}

void cZUVO_MGMT_CFG::apply_config_settings(const cfg_settings& settings) {
  for (const auto& [key, setting] : settings) {
    if (is_special_key(key)) {
      const auto* number = std::get_if<uint32_t>(&setting);
      process_special_keys(key, number != nullptr ? *number : 0);
    } else if (set_config_parameter_to_env_mgr(key, setting) == ZUVO_SUCCESS) {
      ZUVO_LOG_DETAIL(MGMT_ENV, "cZUVO_MGMT_CFG: setting parameter %s = %s", key.c_str(),
                      setting_for_log(setting).c_str());
    }
  }
}

eZUVO_ERR cZUVO_MGMT_CFG::set_config_parameter_to_env_mgr(const std::string& key,
                                                          const sZUVO_MGMT_CFG_SETTING& setting) {
  const sZUVO_MGMT_ENV_LOOKUP_ENTRY* row = find_env_key(key);
  if (row == nullptr || !row->configurable) {
    ZUVO_LOG_CRITICAL(
        MGMT_ENV, ZUVO_ERR_FAILURE,
        "cZUVO_MGMT_CFG::set_config_parameter_to_env_mgr - Error parameter %s not %s, ignoring ...",
        key.c_str(), row == nullptr ? "found" : "configurable");
    return ZUVO_ERR_FAILURE;
  }
  const bool force = row->flags & env_flag_force;
  if (const auto* text = std::get_if<std::string>(&setting)) {
    return zuvo_mgmt_env_set_string_by_name(key, force, *text);
  }
  return env_set_number(key, force, clamp_to_range(*row, std::get<uint32_t>(setting)));
}

}  // namespace zarko
