// The session manager: owns the life of the session in a slot, on the thread "mgmt_sess".
//
// These operations only queue a message for that thread, or read its state; any thread may call
// them, and none waits. Using one before zuvo_mgmt_sess_init, or with a PRI that does not exist, is
// fatal.
#pragma once

#include <cstdint>
#include <string_view>

#include "mgmt/components.h"
#include "signalling/tls/types.h"

namespace zarko {

// Once, at start-up: starts the network and every media manager. `components` must outlive it.
eZUVO_ERR zuvo_mgmt_sess_init(std::string_view args, std::string_view address,
                              const session_components& components);

// Stops the managers that have something to stop; the OR of their statuses.
eZUVO_ERR mgmt_sess_exit_managers();

// Prepares the media socket and fresh keys for a server, on the calling thread. Between sessions.
eZUVO_ERR zuvo_mgmt_sess_preconnect(std::string_view address);

// The callback gets eZUVO_MGMT_SYS_SESS_EVENT bits, on "mgmt_sess". The client's open gives
// ZUVO_ERR_NOT_READY until the last session has ended; the server's is called once.
eZUVO_ERR zuvo_mgmt_sess_client_open(uint32_t pri, session_cback cback);
eZUVO_ERR zuvo_mgmt_sess_server_open(session_cback cback);

// ZUVO_ERR_NOT_READY unless the session is open and not yet activated, or tearing down.
eZUVO_ERR zuvo_mgmt_sess_activate(uint32_t pri);

// `mask` is the standby state wanted. ZUVO_ERR_NOT_READY unless the session is active.
eZUVO_ERR zuvo_mgmt_sess_standby(uint32_t pri, uint32_t mask);

// Both end the session, with a cause for the peer and for the closing event.
eZUVO_ERR zuvo_mgmt_sess_reset(uint32_t pri, eZUVO_DISCONNECT_CAUSE cause);
eZUVO_ERR zuvo_mgmt_sess_teardown(eZUVO_DISCONNECT_CAUSE cause);

// The secure channel's way of ending a session whose connection could not be set up.
eZUVO_ERR schan_terminate_session(terminate_cause reason, void* argument);

// A reset does this too; it is for a session that the peer ended.
void mgmt_sess_stop_trace_routes();

bool zuvo_mgmt_sess_in_teardown();
bool mgmt_sess_is_idle();

}  // namespace zarko
