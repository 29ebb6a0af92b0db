// The one entry point that names the real parts of the stack. plugin.cpp has the others.
#include "plugin/plugin.h"

bool NebrixRMQPlugin_Construct(const char* args, const sZUVO_RMQ_HOST_API* host,
                               sZUVO_RMQ_PLUGIN_API** plugin) {
  return zarko::plugin::construct_plugin(args, host, plugin, zarko::builtin_components(),
                                         zarko::builtin_manager_calls());
}
