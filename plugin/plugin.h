// Construction and exit of the plug-in, behind the exported entry points. Host thread.
#pragma once

#include "mgmt/components.h"
#include "plugin/manager_calls.h"
#include "zarko/rmq_plugin.h"

namespace zarko::plugin {

// NebrixRMQPlugin_Construct, over the given parts. `components` must outlive the process's threads.
bool construct_plugin(const char* args, const sZUVO_RMQ_HOST_API* host,
                      sZUVO_RMQ_PLUGIN_API** plugin, const session_components& components,
                      const manager_calls& managers);

}  // namespace zarko::plugin
