// The configuration manager: layers the five sources over the defaults and keeps them live.
//
// The environment manager loads it on the start-up thread and from then on polls it on
// "mgmt_env_event_thread" alone, so nothing here takes a lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/source.h"
#include "runtime/status.h"
#include "runtime/util/paths.h"

namespace zarko {

class cZUVO_MGMT_CFG_MGR {
 public:
  void load_client_config_from_stores();
  void load_server_config_from_stores();

  // Applies whatever has changed in the sources, and gives a key that has left them all its
  // default back.
  void poll_for_changes();

  void set_config_path(std::string_view path);

 private:
  // `loader` and `what` are for the log.
  void add_source(const char* loader, const char* what, std::unique_ptr<cZUVO_MGMT_CFG> source);
  void add_registry(const char* loader, const char* what, std::string subkey);
  void add_defaults(const char* loader, const std::string& product, const std::string& policies);
  void add_settings_file(const char* loader, eZUVO_UTIL_FOLDER folder, const char* file_name);

  std::vector<std::unique_ptr<cZUVO_MGMT_CFG>> sources_;  // lowest precedence first
  int places_filled_ = 0;  // counts a source that could not be made, too
  std::string config_path_;
};

cZUVO_MGMT_CFG_MGR& zuvo_mgmt_cfg_mgr_get_instance();

// Builds and loads the list of sources for the role.
eZUVO_ERR zuvo_mgmt_cfg_mgr_load_config(bool is_client);

void zuvo_mgmt_cfg_mgr_poll();

// Records the path that the host application names, cut at 254 characters. The settings file is
// looked for in its usual place all the same.
void zuvo_mgmt_cfg_mgr_set_config_path(std::string_view path);

}  // namespace zarko
