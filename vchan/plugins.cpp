// The plug-in loader.
//
// A plug-in that fails anywhere is logged and skipped; the others load all the same. Whatever a
// plug-in registered while its init ran is removed again if the init fails, and when its exit has
// run, so that nothing calls into it afterwards. A library stays loaded after its exit: threads
// that it started may still be running.
#include "vchan/plugins.h"

#include <algorithm>

#include "platform/registry.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"

namespace zarko {
namespace {

// The registry's subkey name and value hold 64 and 260 bytes with the closing NUL. A name or path
// that is cut could name another subkey or library, so a longer one is not read at all.
constexpr size_t max_name_length = 63;
constexpr size_t max_path_length = 259;

immortal<std::vector<platform::shared_library>> exited_libraries;

std::vector<uint32_t> registered(const sZUVO_VCHAN_APP& app) {
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < app.cbacks.size(); ++i) {
    if (app.cbacks[i].callback) handles.push_back(i);
  }
  return handles;
}

void forget_cbacks(sZUVO_VCHAN_APP& app, const std::vector<uint32_t>& handles) {
  const std::scoped_lock lock{app.mutex};
  for (const uint32_t handle : handles) app.cbacks[handle] = {};
}

// True when the plug-in is loaded and initialised.
bool VChanPluginInit(const std::string& name, const std::string& dll, sZUVO_VCHAN_PLUGIN_LIST& list,
                     sZUVO_VCHAN_APP& app, sZUVO_VCHAN_PLUGIN& record) {
  record.module = platform::shared_library{dll};
  if (!record.module) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Failed to load %s", dll.c_str());
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "  Plugin failed to load because: %s",
                   record.module.error().empty() ? "Failed to get error string"
                                                 : record.module.error().c_str());
    return false;
  }
  const char* init_name =
      list.server ? "zarko_vchan_plugin_server_init" : "zarko_vchan_plugin_client_init";
  const char* exit_name =
      list.server ? "zarko_vchan_plugin_server_exit" : "zarko_vchan_plugin_client_exit";
  record.init =
      record.module.find<int32_t(const sZUVO_VCHAN_PLUGIN_API*, const char*, void**)>(init_name);
  if (!record.init) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "DLL has no init routine (%s)", dll.c_str());
    return false;
  }
  record.exit = record.module.find<int32_t(void*)>(exit_name);
  if (!record.exit) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_FAILURE, "DLL has no exit routine (%s)", dll.c_str());
    return false;
  }
  const std::vector<uint32_t> before = registered(app);
  const int32_t initialised = record.init(list.api, list.args.c_str(), &record.plugin);
  std::vector<uint32_t> added = registered(app);
  std::erase_if(added, [&](uint32_t handle) { return std::ranges::count(before, handle) > 0; });
  record.connect_cbacks = added;
  if (initialised == 0) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_FAILURE, "DLL init failed (%s)", dll.c_str());
    forget_cbacks(app, added);
    return false;
  }
  record.name = name;
  record.dll = dll;
  return true;
}

int32_t VChanPluginExit(sZUVO_VCHAN_PLUGIN& record, sZUVO_VCHAN_APP& app) {
  ZUVO_LOG_INFO(MGMT_VCHAN, "VChanPluginExit: Closing plugin '%s'.", record.name.c_str());
  if (!record.module) return 1;
  int32_t result = 1;
  if (record.exit) result = record.exit(record.plugin);
  forget_cbacks(app, record.connect_cbacks);
  record.plugin = nullptr;
  record.init = nullptr;
  record.exit = nullptr;
  exited_libraries->push_back(std::move(record.module));
  ZUVO_LOG_INFO(MGMT_VCHAN, "VChanPluginExit: Plugin '%s' is closed.", record.name.c_str());
  return result;
}

}  // namespace

eZUVO_ERR mgmt_vchan_plugin_loader_init(bool server, const sZUVO_VCHAN_PLUGIN_API* api,
                                        const std::string& args, sZUVO_VCHAN_APP& app,
                                        sZUVO_VCHAN_PLUGIN_LIST*& list) {
  list = new sZUVO_VCHAN_PLUGIN_LIST{.server = server, .args = args, .api = api};
  const char* key = vchan_plugin_key;
  std::optional<std::vector<std::string>> subkeys;
  if (!server) {
    subkeys = registry::subkeys(vchan_client_plugin_key);
    if (subkeys) key = vchan_client_plugin_key;
  }
  if (!subkeys) subkeys = registry::subkeys(vchan_plugin_key);
  if (!subkeys) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "RegOpenKeyEx(%s) failed with error %d",
                   vchan_plugin_key, registry::error_not_found);
    return ZUVO_SUCCESS;
  }
  for (uint32_t i = 0; i < subkeys->size(); ++i) {
    const std::string& name = (*subkeys)[i];
    if (name.size() > max_name_length) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "%d) RegEnumKey(%s) failed with error %d", i,
                     key, registry::error_more_data);
      continue;
    }
    const std::string path = std::string{key} + "\\" + name;
    const std::optional<registry::value> dll = registry::read(path, "dll");
    const auto* text = dll ? std::get_if<std::string>(&dll->data) : nullptr;
    if (!dll || (text && text->size() > max_path_length)) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "%d) RegQueryValueEx(%s,%s) failed with error %d", i, path.c_str(), "dll",
                     dll ? registry::error_more_data : registry::error_not_found);
      continue;
    }
    if (dll->type() != registry::value_type::text) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "%d) RegQueryValueEx(%s,%s) is of type %d, expected REG_SZ", i, path.c_str(),
                     "dll", static_cast<int>(dll->type()));
      continue;
    }
    const std::string& file = *text;
    ZUVO_LOG_INFO(MGMT_VCHAN, "Loading %s plugin ...", file.c_str());
    sZUVO_VCHAN_PLUGIN record;
    if (VChanPluginInit(name, file, *list, app, record)) {
      list->plugins.insert(list->plugins.begin(), std::move(record));
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "%d) VChanPluginInit(%s) succeeded", i, path.c_str());
    } else {
      ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_FAILURE, "%d) VChanPluginInit(%s) failed", i,
                         path.c_str());
    }
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_plugin_loader_exit(sZUVO_VCHAN_PLUGIN_LIST* list, sZUVO_VCHAN_APP& app) {
  if (!list || list->magic != sZUVO_VCHAN_PLUGIN_LIST::expected_magic) return ZUVO_ERR_BAD_HANDLE;
  for (sZUVO_VCHAN_PLUGIN& record : list->plugins) VChanPluginExit(record, app);
  // Channels that the plug-ins opened hear nothing more either.
  {
    const std::scoped_lock lock{app.mutex};
    for (sZUVO_VCHAN_CHAN& chan : app.chans) {
      chan.callback = nullptr;
      chan.context = nullptr;
    }
  }
  list->magic = 0;
  delete list;
  return ZUVO_SUCCESS;
}

void mgmt_vchan_plugin_list_dump(const sZUVO_VCHAN_PLUGIN_LIST* list) {
  if (!list || list->magic != sZUVO_VCHAN_PLUGIN_LIST::expected_magic) return;
  ZUVO_LOG_INFO(MGMT_VCHAN, "  --------------------------------------");
  for (const sZUVO_VCHAN_PLUGIN& record : list->plugins) {
    ZUVO_LOG_INFO(MGMT_VCHAN, "  %s: %s", record.name.c_str(), record.dll.c_str());
  }
  ZUVO_LOG_INFO(MGMT_VCHAN, "  --------------------------------------");
}

eZUVO_ERR mgmt_vchan_app_load_plugins(sZUVO_VCHAN_APP& app) {
  fill_plugin_api(app.api);
  const eZUVO_ERR status = mgmt_vchan_plugin_loader_init(!zuvo_device_is_client, &app.api,
                                                         app.host_args, app, app.plugins);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, ">> Failed to load/initialize VChan plugin!");
    return status;
  }
  ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "Loaded Virtual Channel Plugins:");
  mgmt_vchan_plugin_list_dump(app.plugins);
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_exit_plugins(sZUVO_VCHAN_APP& app) {
  const eZUVO_ERR status = mgmt_vchan_plugin_loader_exit(app.plugins, app);
  app.plugins = nullptr;
  if (status == ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "=> Successfully exited all the VChan plugins");
  } else {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "=> Failed to exit (clean up) all VChan plugins!");
  }
  return status;
}

}  // namespace zarko
