// The top-level state machine, on the thread "mgmt_sys".
//
//   client:  SESSION_CONNECT_PROMPT -> SESSION_LAUNCH -> OSD_DEACTIVATION -> SESSION_ACTIVATION
//              -> SESSION_ACTIVE -> TEARDOWN -> SESSION_CONNECT_PROMPT
//   blade:   SESSION_LAUNCH -> SESSION_ACTIVATION -> SESSION_ACTIVE -> TEARDOWN -> SESSION_LAUNCH
#pragma once

#include "mgmt/components.h"

namespace zarko::sys {

// Registers the thread, with the machine of this endpoint's role.
void init_top_level_fsm(const session_components& components);

}  // namespace zarko::sys
