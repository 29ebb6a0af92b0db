// The settings that the system manager checks and applies at start-up, once the configuration has
// been loaded.
#pragma once

#include <string_view>

#include "runtime/status.h"

namespace zarko::sys {

// Host role: publishes the configured base ports as the ones in use.
eZUVO_ERR check_ports();

// Host role: sets the IP mode, and checks that the address to serve on, if any, is of a family
// that is switched on.
eZUVO_ERR check_address(std::string_view address);

// Gives the event log its language and filter, removes old log files, and follows later changes of
// the filter.
eZUVO_ERR update_event_module();

}  // namespace zarko::sys
