// The top-level API: starts the protocol stack in one role, starts and ends sessions, and stops
// the stack. One thread calls it: the host application's, or a server's main thread.
//
// A session's progress arrives through zuvo_mgmt_sys_register_sess_cback.
#pragma once

#include <string_view>

#include "mgmt/components.h"
#include "mgmt/system/system_manager.h"
#include "runtime/rtos/sync.h"

namespace zarko {

enum class zarko_role : uint8_t { host = 0, client = 1 };

// Builds the stack and starts its threads; a second call does nothing. The stack cannot be started
// again after it was stopped or failed to start: ZUVO_ERR_NOT_READY.
// `args` goes to the virtual-channel plug-ins. The host role listens from here on, and takes its
// media traffic on the interface with `address` (empty: any).
eZUVO_ERR zuvo_zarko_init(zarko_role role, std::string_view args = {},
                          std::string_view address = {},
                          const session_components& components = builtin_components());

// Client role. Returns once the request is queued; see zuvo_mgmt_sys_sess_connect.
eZUVO_ERR zuvo_zarko_connect(const connect_request& request);

// Client role. Waits up to 8 seconds for the session, open or still opening, to close, and
// succeeds either way.
eZUVO_ERR zuvo_zarko_disconnect();

// Ends any session and stops the stack. Its threads stay, idle.
eZUVO_ERR zuvo_zarko_exit();

// The same, giving the peer a cause. With `wait`, it first waits up to 30 seconds for `ended`,
// which the caller's session callback gives when it sees the session end.
eZUVO_ERR zuvo_zarko_teardown_and_exit(sZUVO_RTOS_SEM* ended, bool wait,
                                       eZUVO_DISCONNECT_CAUSE cause);

}  // namespace zarko
