// The operations of the call table that start and end a session. Host thread.
#pragma once

#include "zarko/rmq_plugin.h"

namespace zarko::plugin {

// Gathers what the host knows of the server, and starts a session. One that is live is left alone.
void DAConnect(sZUVO_RMQ_PLUGIN_CTXT* plugin, const char* target);

void DADisconnect(sZUVO_RMQ_PLUGIN_CTXT* plugin);

}  // namespace zarko::plugin
