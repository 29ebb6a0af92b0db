// Configuration sources: a settings file or a registry key, whose values are checked against the
// key table and stored in the environment manager.
//
// The configuration manager owns them and uses them from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "runtime/status.h"

namespace zarko {

using sZUVO_MGMT_CFG_SETTING = std::variant<uint32_t, std::string>;

inline constexpr size_t max_setting_length = 254;

// By key. An entry is never replaced, so whichever is read first wins.
using cfg_settings = std::map<std::string, sZUVO_MGMT_CFG_SETTING>;
using cfg_key_set = std::set<std::string>;

class cZUVO_MGMT_CFG {
 public:
  virtual ~cZUVO_MGMT_CFG() = default;

  // Applies all that the source holds. ZUVO_ERR_NOT_FOUND when it does not exist yet.
  eZUVO_ERR load();

  // Reads the source again into `merged`. Those of its keys that have vanished, and that `merged`
  // lacks, join `deleted`. A file that is gone, cannot be read or is refused for its owner or
  // permissions keeps its last values in force.
  eZUVO_ERR reload(cfg_settings& merged, cfg_key_set& deleted);

  virtual bool is_file() const = 0;
  virtual const std::string& get_source_name() const = 0;

  // Whether the source has changed since it was last read.
  virtual bool has_changed() = 0;

  // Whether the source supplied the key when it was last read.
  bool has_key(const std::string& key) const { return supplied_.contains(key); }

  // Stores the settings in the order of their keys, and acts on the special keys among them.
  static void apply_config_settings(const cfg_settings& settings);

  // Checks, clamps and stores one setting.
  static eZUVO_ERR set_config_parameter_to_env_mgr(const std::string& key,
                                                   const sZUVO_MGMT_CFG_SETTING& setting);

 private:
  // Makes the present state the one that `has_changed` compares with.
  virtual void rearm() = 0;

  // Gives the source's table keys and special keys; ZUVO_ERR_NOT_FOUND when it is not there.
  virtual eZUVO_ERR read(cfg_settings& settings) = 0;

  std::string description() const;

  cfg_settings supplied_;
};

// Special keys are those outside the table that set a module's log level or delay the start.
bool is_special_key(const std::string& key);
eZUVO_ERR process_special_keys(const std::string& key, uint32_t number);

}  // namespace zarko
