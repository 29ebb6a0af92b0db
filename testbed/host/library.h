// The plug-in's five entry points, from a loaded library or from this program itself.
#pragma once

#include <optional>
#include <string>

#include "zarko/rmq_plugin.h"

namespace zarko::testbed {

struct plugin_library {
  decltype(&NebrixRMQPlugin_Init) init;
  decltype(&NebrixRMQPlugin_Init_Customized) init_customized;
  decltype(&NebrixRMQPlugin_GetVersion) get_version;
  decltype(&NebrixRMQPlugin_Construct) construct;
  decltype(&NebrixRMQPlugin_Exit) exit;
};

// Loads the file as a host application does. It stays loaded.
std::optional<plugin_library> load_plugin_library(const std::string& path, std::string& error);

// libzarko_client.so of the build that this program belongs to.
std::string default_library_path();

// For a program that links the plug-in in, and so can also look inside the stack.
inline plugin_library linked_plugin_library() {
  return {NebrixRMQPlugin_Init, NebrixRMQPlugin_Init_Customized, NebrixRMQPlugin_GetVersion,
          NebrixRMQPlugin_Construct, NebrixRMQPlugin_Exit};
}

}  // namespace zarko::testbed
