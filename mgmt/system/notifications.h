// How the user side is told what happens to a session: numbered messages in the log and, on the
// client, on-screen-display errors, which this system writes to the standard output.
// Called on "mgmt_sys".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mgmt/system/messages.h"
#include "runtime/event_cat.h"

namespace zarko::sys {

struct peer_identity {
  std::string address;
  std::array<uint8_t, 6> mac{};
};

// From the session context. Any thread.
peer_identity peer_of(uint32_t pri);

// Why a teardown began; it chooses the notification at its end.
enum class teardown_cause { open_invalid, open_timeout, none, user_disconnect, lost, closed };

void mgmt_sys_ui_set_session_launch_start();
void mgmt_sys_ui_set_session_open(const peer_identity& peer);
void mgmt_sys_ui_set_session_active();
void handle_teardown_cause(teardown_cause cause, const peer_identity& peer);

// Logs nothing for a peer without an address.
void mgmt_sys_ui_log_peer_msg(message_id id, const peer_identity& peer);

// Shows a message of a module's table, in the current language.
void mgmt_sys_ui_error_code(eZUVO_EVENT_CAT category, uint32_t code, ...);

// Lines of asterisks that set a session off in the log.
void log_rule(int lines);

}  // namespace zarko::sys
