#include "mgmt/system/settings.h"

#include <limits>
#include <string>

#include "config/env.h"
#include "mgmt/startup_step.h"
#include "runtime/device.h"
#include "transport/socket/address.h"

namespace zarko::sys {
namespace {

constexpr const char* filter_mode_key = "zarko.event_filter_mode";

struct port_keys {
  const char* protocol;
  const char* base;
  const char* range;
  const char* in_use;
};

constexpr port_keys ports[] = {
    {"TCP", "zarko.tcpport", "zarko.tcpport_range", "zarko.tcp_port"},
    {"UDP", "zarko.udpport", "zarko.udpport_range", "zarko.udp_port"},
};

ip_mode configured_ip_mode() {
  if (!env_enabled("zarko.enable_ipv6")) return ip_mode::ipv4;
  return env_enabled("zarko.enable_ipv4") ? ip_mode::dual : ip_mode::ipv6;
}

bool read_retention(const char* key, uint32_t& value) {
  const eZUVO_ERR status = zuvo_mgmt_env_get_uint32_by_name(key, value);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_INFO_RC(MGMT_SYS, status, "%s: Failed to get %s to clean up logs!",
                     "update_event_module", key);
  }
  return status == ZUVO_SUCCESS;
}

void clean_log_files() {
  uint32_t days = 0;
  uint32_t megabytes = 0;
  if (!read_retention("zarko.event_days_to_keep_log", days) ||
      !read_retention("zarko.event_size_to_keep_log_mb", megabytes))
    return;
  if (days == 0 && megabytes == 0) {
    ZUVO_LOG_INFO(MGMT_SYS,
                  "%s: Configured for no event log file cleanup - no existing log files deleted.",
                  "update_event_module");
    return;
  }
  const eZUVO_ERR status = zuvo_event_clean_log_files(days, megabytes);
  ZUVO_LOG_INFO_RC(
      MGMT_SYS, status,
      "%s: zuvo_event_clean_log_files call for files older than %d days or larger than %d MB %s!",
      "update_event_module", days, megabytes, status == ZUVO_SUCCESS ? "succeeded" : "failed");
}

// On "mgmt_env_thread".
void mgmt_sys_env_cback(uint32_t events, uint32_t index) {
  ZUVO_LOG_DETAIL(MGMT_SYS, "(mgmt_sys_env_cback): event mask: 0x%x", events);
  if ((events & ZUVO_MGMT_ENV_EVENT_CHANGED) &&
      mgmt_zuvo_env_get_index_by_name(filter_mode_key) == index) {
    const uint32_t mode = env_enum(filter_mode_key);
    ZUVO_LOG_INFO(MGMT_SYS, "Event module received new event filter mode value: %d", mode);
    zuvo_event_set_filter_mode(mode);
  }
  if (const uint32_t others = events & ~ZUVO_MGMT_ENV_EVENT_CHANGED) {
    ZUVO_LOG_DETAIL(MGMT_SYS, "(mgmt_sys_env_cback): UNPROCESSED EVENTS: 0x%x!", others);
  }
}

}  // namespace

eZUVO_ERR check_ports() {
  if (zuvo_device_is_client) return ZUVO_SUCCESS;
  for (const port_keys& keys : ports) {
    const uint32_t base = env_uint32(keys.base);
    const uint32_t range = env_uint32(keys.range);
    if (base > std::numeric_limits<uint16_t>::max()) {
      ZUVO_LOG_ERROR(MGMT_SYS, ZUVO_ERR_INVALID_PARAM,
                     "%s port requested is out of range. base=%d, range=%d, req=%d", keys.protocol,
                     base, range, base);
      return ZUVO_ERR_OUT_OF_RANGE;
    }
    env_set_number(keys.base, /*force=*/true, base);
    env_set_number(keys.in_use, /*force=*/true, base);
    ZUVO_LOG_INFO(MGMT_SYS, "%s base port set to %d with range %d", keys.protocol, base, range);
  }
  for (const port_keys& keys : ports) {
    ZUVO_LOG_INFO(MGMT_SYS, "%s port values: base=%d, range=%d, set=%d", keys.protocol,
                  env_uint32(keys.base), env_uint32(keys.range), env_uint32(keys.in_use));
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR check_address(std::string_view address) {
  if (!zuvo_device_is_client) zuvo_ip_mode = configured_ip_mode();
  if (address.empty()) return ZUVO_SUCCESS;

  const std::string text{address};
  const eZUVO_SOCK_FAMILY family = zuvo_sock_get_addr_family(address);
  if (family == ZUVO_AF_INVALID) {
    ZUVO_LOG_ERROR(SERVER, ZUVO_ERR_FAILURE, "server main Agent pass an invalid IP Address %s",
                   text.c_str());
    return ZUVO_ERR_FAILURE;
  }
  const int version = family == ZUVO_AF_INET ? 4 : 6;
  if (zuvo_ip_mode == ip_mode::dual) {
    ZUVO_LOG_INFO(SERVER, "server main Zarko Server Running in Dual IPv4/IPv6 Mode");
  } else if (zuvo_ip_mode == (version == 4 ? ip_mode::ipv4 : ip_mode::ipv6)) {
    ZUVO_LOG_INFO(SERVER, "server main Zarko Server Running in Pure IPv%d Mode", version);
  } else {
    ZUVO_LOG_ERROR(SERVER, ZUVO_ERR_FAILURE,
                   "server main Agent pass an IP%d Address %s while %s was disable in this Agent.",
                   version, text.c_str(), version == 4 ? "zarko.enable_ipv4" : "zarko.enable_ipv6");
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR update_event_module() {
  uint32_t language = 0;
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_mgmt_env_get_enum_by_name("zarko.language", language),
                    "%s[%d]: Failed call to get_language - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_event_set_language(language),
                    "%s[%d]: Failed zuvo_event_set_language call - exiting!");

  uint32_t filter_mode = 0;
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_mgmt_env_get_enum_by_name(filter_mode_key, filter_mode),
                    "%s[%d]: Failed to get event_filter_mode - exiting!");
  if (filter_mode > ZUVO_EVENT_LEVEL_DETAIL) {
    ZUVO_LOG_ERROR(MGMT_SYS, ZUVO_ERR_FAILURE, "Unknown env_filter_mode: %d!", filter_mode);
    filter_mode = ZUVO_EVENT_LEVEL_INFO;
  }
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_event_set_filter_mode(filter_mode),
                    "%s[%d]: Failed zuvo_event_set_filter_mode call - exiting!");

  clean_log_files();
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_mgmt_env_dump(),
                    "%s[%d]: Failed zuvo_mgmt_env_log_var_list call - exiting!");

  const eZUVO_ERR status = zuvo_mgmt_env_register_event_cback(mgmt_sys_env_cback);
  if (status != ZUVO_SUCCESS)
    ZUVO_LOG_ERROR(MGMT_SYS, status,
                   "%s: Cannot register callback with environment manager - exiting!", __func__);
  return status;
}

}  // namespace zarko::sys
