// The system manager's table of numbered messages, in the event log's 11 languages.
#pragma once

#include <cstdint>

#include "runtime/event_log.h"

namespace zarko::sys {

// Those that this system uses. The table also has the ones of hardware endpoints.
enum message_id : uint32_t {
  msg_banner = 1,
  msg_build_id = 4,
  msg_build_date = 5,
  msg_boot_up_complete = 12,
  msg_ready_for_client = 14,
  msg_connecting_with_host = 15,
  msg_connect_timeout = 16,
  msg_connection_denied = 17,
  msg_connected = 20,
  msg_session_active = 21,
  msg_disconnected = 22,
  msg_closed_remotely = 37,
  msg_session_lost = 38,
  osd_closed_remotely = 66,
  osd_session_lost = 67,
  osd_session_refused = 70,
  osd_session_timeout = 73,
};

// Registers the table of each language; once, at start-up.
eZUVO_ERR mgmt_sys_zuvo_init_lang();

template <typename... Args>
void log_message(message_id id, Args... args) {
  zuvo_event_log_user_msg(ZUVO_EVENT_CAT_MGMT_SYS, ZUVO_EVENT_LEVEL_INFO, ZUVO_SUCCESS, id,
                          args...);
}

}  // namespace zarko::sys
