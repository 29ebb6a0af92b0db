#include "mgmt/zarko.h"

#include <atomic>
#include <string>

#include "mgmt/session/session_manager.h"
#include "mgmt/startup_step.h"
#include "mgmt/system/connect.h"
#include "runtime/rtos/thread.h"

namespace zarko {
namespace {

constexpr uint32_t close_poll_ms = 50;
constexpr uint32_t close_polls = 160;
constexpr uint32_t teardown_wait_ms = 30'000;
constexpr size_t banner_width = 70;

bool is_client = false;
bool initialized = false;
std::atomic<bool> session_open = false;  // written on "mgmt_sess"

// The first session callback. It takes the event as a whole value, not bit by bit.
void zuvo_zarko_sess_event_cback(uint32_t event, uint32_t cause) {
  const auto log = [](const char* name) {
    ZUVO_LOG_INFO(COMMON, "ZUVO_ZARKO: SESSION_EVENT=%s", name);
  };
  const auto log_with = [cause](const char* name, const char* detail = "disconnect cause") {
    ZUVO_LOG_INFO(COMMON, "ZUVO_ZARKO: SESSION_EVENT=%s, %s (0x%x)", name, detail, cause);
  };
  const auto ended = [&](const char* name) {
    session_open = false;
    log_with(name);
  };
  switch (event) {
    case ZUVO_MGMT_SYS_SESS_EVENT_OPEN:
      session_open = true;
      return log("ZUVO_MGMT_SYS_SESS_EVENT_OPEN");
    case ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT:
      return log_with("ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT");
    case ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID:
      return log_with("ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID");
    case ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE: return log("ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE");
    case ZUVO_MGMT_SYS_SESS_EVENT_RESET: return ended("ZUVO_MGMT_SYS_SESS_EVENT_RESET");
    case ZUVO_MGMT_SYS_SESS_EVENT_CLOSED: return ended("ZUVO_MGMT_SYS_SESS_EVENT_CLOSED");
    case ZUVO_MGMT_SYS_SESS_EVENT_LOST: return ended("ZUVO_MGMT_SYS_SESS_EVENT_LOST");
    case ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED:
      return log_with("ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED", "standby mask");
    default: return log("UNKNOWN");
  }
}

void stop_stack() {
  zuvo_mgmt_sys_exit();
  initialized = false;
}

}  // namespace

eZUVO_ERR zuvo_zarko_init(zarko_role role, std::string_view args, std::string_view address,
                          const session_components& components) {
  if (initialized) return ZUVO_SUCCESS;
  is_client = role == zarko_role::client;
  if (!zuvo_event_is_initialized() &&
      zuvo_event_init({.app_name = is_client ? "zarko_client" : "zarko_server"}) != ZUVO_SUCCESS) {
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_STARTUP_STEP(
      MGMT_SYS,
      zuvo_mgmt_sys_init(is_client, zuvo_zarko_sess_event_cback, args, address, components),
      "%s[%d]: Failed zuvo_mgmt_sys_init() - exiting!");
  initialized = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_zarko_connect(const connect_request& request) {
  if (!initialized || !is_client) return ZUVO_ERR_FAILURE;
  const std::string stars(banner_width, '*');
  for (const char* line : {stars.c_str(), "Connecting to server...", stars.c_str()})
    ZUVO_LOG_INFO(CLIENT, "%s", line);

  const eZUVO_ERR status = zuvo_mgmt_sys_sess_connect(request, /*brokered=*/true);
  if (status != ZUVO_SUCCESS)
    ZUVO_LOG_ERROR(COMMON, status, "zuvo_zarko_connect: zuvo_mgmt_sys_sess_connect() failed");
  return status;
}

eZUVO_ERR zuvo_zarko_disconnect() {
  if (!initialized || !is_client) return ZUVO_ERR_FAILURE;
  zuvo_mgmt_sys_sess_disconnect();
  for (uint32_t poll = 0; poll < close_polls; ++poll) {
    zuvo_rtos_thread_sleep(close_poll_ms);
    // A session that has not opened yet is still being torn down; its closing event must reach
    // the callbacks before the caller reports the disconnect.
    if (session_open || !sys::client_is_idle()) continue;
    mgmt_sys_wait_for_cbacks();  // so that the second callback has seen the end too
    ZUVO_LOG_INFO(COMMON, "zuvo_zarko_disconnect: Session teardown completed.");
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_ERROR(COMMON, ZUVO_ERR_TIMEOUT,
                 "zuvo_zarko_disconnect: Session teardown failed to complete in time!");
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_zarko_exit() {
  if (!initialized) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(COMMON, ZUVO_SUCCESS, "Zarko exit");
  stop_stack();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_zarko_teardown_and_exit(sZUVO_RTOS_SEM* ended, bool wait,
                                       eZUVO_DISCONNECT_CAUSE cause) {
  if (!initialized) return ZUVO_SUCCESS;
  zuvo_mgmt_sess_teardown(cause);
  if (wait && ended) {
    ZUVO_LOG_INFO(COMMON, "zuvo_zarko_teardown_and_exit: Waiting for the session to teardown...");
    if (const eZUVO_ERR status = zuvo_rtos_sem_get(*ended, teardown_wait_ms);
        status == ZUVO_SUCCESS) {
      ZUVO_LOG_INFO(COMMON, "zuvo_zarko_teardown_and_exit: Session was successfully torn down.");
    } else {
      ZUVO_LOG_ERROR(
          COMMON, status,
          "zuvo_zarko_teardown_and_exit: Failed to teardown the session. Continuing anyway.");
    }
  }
  stop_stack();
  return ZUVO_SUCCESS;
}

}  // namespace zarko
