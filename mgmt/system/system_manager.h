// The system manager: builds the protocol stack in its fixed order, and on the thread "mgmt_sys"
// takes each session from the connect request through activation to the end of its teardown.
// The top-level API (mgmt/zarko.h) calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mgmt/components.h"
#include "mgmt/session_event.h"
#include "runtime/status.h"

namespace zarko {

// Once in a process. `cback` is the first of the two session callbacks.
eZUVO_ERR zuvo_mgmt_sys_init(bool is_client, session_event_cback cback, std::string_view args,
                             std::string_view address, const session_components& components);

// Ends any session first. The result is the OR of the statuses of what it stops.
eZUVO_ERR zuvo_mgmt_sys_exit();

// Sets the second session callback. Any thread; a server does it before start-up, so as to miss
// no event.
eZUVO_ERR zuvo_mgmt_sys_register_sess_cback(session_event_cback cback);

// Returns once no session callback is running.
void mgmt_sys_wait_for_cbacks();

struct connect_request {
  std::string target;       // "host[:port][;tag]" or "[address][:port][;tag]"
  std::string server_name;  // for TLS server-name indication
  std::string broker_name;  // empty: the last one given stays
  std::vector<uint8_t> broker_digest;
  std::string target_fqdn;  // the host application's name for the target, or empty
};

// Client role. ZUVO_ERR_NOT_READY while a session is live. A request made while the last session
// is still ending is held until it has; if it cannot be started then, the callbacks get
// OPEN_INVALID, on "mgmt_sys".
eZUVO_ERR zuvo_mgmt_sys_sess_connect(const connect_request& request, bool brokered);

// Asks for the session to end, and withdraws a held connect.
eZUVO_ERR zuvo_mgmt_sys_sess_disconnect();

// From an accepted connect until that session begins to end.
bool mgmt_sys_session_is_live();

}  // namespace zarko
