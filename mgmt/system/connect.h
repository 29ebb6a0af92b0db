// What the client's state machine tells, and asks of, the admission of connect requests.
#pragma once

#include <cstdint>

namespace zarko::sys {

// The session has closed, or is being closed: from here on a connect is held.
void note_session_ending();

// The machine is idle again. Starts a held connect; on "mgmt_sys".
void note_session_ended();

// Whether a disconnect has come since the latest connect was started.
bool connect_was_withdrawn();

// No session is launched, running or ending.
bool client_is_idle();

}  // namespace zarko::sys
