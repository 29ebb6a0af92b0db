// The virtual-channel plug-ins: shared libraries that the registry lists, loaded once at start-up.
//
// Each is a key below "SOFTWARE\Zentrivo\Client\VChan\Plugins" (or, when that key is missing and
// always in the host role, "SOFTWARE\Zentrivo\VChan\Plugins") whose text value "dll" names the
// library; a key's name of more than 63 characters, or a "dll" of more than 259, is a failed read
// and skipped, never cut. Its init gets the function table (include/zarko/vchan.h) and the host's
// argument string. Loading and exit run on the thread that starts and ends the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "vchan/app.h"

namespace zarko {

struct sZUVO_VCHAN_PLUGIN {
  std::string name;
  std::string dll;
  platform::shared_library module;
  void* plugin = nullptr;
  zarko_vchan_plugin_init_fn init = nullptr;
  zarko_vchan_plugin_exit_fn exit = nullptr;
  std::vector<uint32_t> connect_cbacks;  // what it registered while it initialised
};

struct sZUVO_VCHAN_PLUGIN_LIST {
  static constexpr uint32_t expected_magic = 0x50494C44;  // "DLIP"
  uint32_t magic = expected_magic;
  std::vector<sZUVO_VCHAN_PLUGIN> plugins;  // the newest first
  bool server = false;
  std::string args;
  const sZUVO_VCHAN_PLUGIN_API* api = nullptr;
};

inline constexpr const char* vchan_client_plugin_key = R"(Software\Zentrivo\Client\VChan\Plugins)";
inline constexpr const char* vchan_plugin_key = R"(Software\Zentrivo\VChan\Plugins)";

// The 26 exports, in the table's order.
void fill_plugin_api(sZUVO_VCHAN_PLUGIN_API& api);

eZUVO_ERR mgmt_vchan_app_load_plugins(sZUVO_VCHAN_APP& app);
eZUVO_ERR mgmt_vchan_app_exit_plugins(sZUVO_VCHAN_APP& app);

eZUVO_ERR mgmt_vchan_plugin_loader_init(bool server, const sZUVO_VCHAN_PLUGIN_API* api,
                                        const std::string& args, sZUVO_VCHAN_APP& app,
                                        sZUVO_VCHAN_PLUGIN_LIST*& list);
eZUVO_ERR mgmt_vchan_plugin_loader_exit(sZUVO_VCHAN_PLUGIN_LIST* list, sZUVO_VCHAN_APP& app);
void mgmt_vchan_plugin_list_dump(const sZUVO_VCHAN_PLUGIN_LIST* list);

}  // namespace zarko
