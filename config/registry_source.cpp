#include "config/registry_source.h"

#include "config/key_table.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

bool fits(const registry::value& value) {
  const auto* text = std::get_if<std::string>(&value.data);
  return value.name.size() <= max_setting_length && (!text || text->size() <= max_setting_length);
}

void log_skipped(const std::string& subkey, const registry::value& value, const char* reason) {
  ZUVO_LOG_CRITICAL(
      MGMT_ENV, ZUVO_ERR_FAILURE,
      "cZUVO_MGMT_CFG_REGISTRY::load_config_from_registry: Value %.100s of %s %s, ignoring ...",
      value.name.c_str(), subkey.c_str(), reason);
}

// Whether a value is a setting. One that cannot be used must not cost the policies after it.
bool is_setting(const std::string& subkey, const registry::value& value) {
  if (!fits(value)) {
    log_skipped(subkey, value, "is too long");
    return false;
  }
  if (is_special_key(value.name)) return true;
  const sZUVO_MGMT_ENV_LOOKUP_ENTRY* row = find_env_key(value.name);
  if (row == nullptr || row->source_value_type == ZUVO_MGMT_CFG_VALUE_NONE) return false;
  if ((row->source_value_type == ZUVO_MGMT_CFG_VALUE_TEXT) !=
      (value.type() == registry::value_type::text)) {
    log_skipped(subkey, value, "has the wrong type");
    return false;
  }
  return true;
}

void load_config_from_registry(const std::string& subkey,
                               const std::vector<registry::value>& values, cfg_settings& settings) {
  for (const registry::value& value : values) {
    if (!is_setting(subkey, value)) continue;
    std::visit([&](const auto& data) { settings.try_emplace(value.name, data); }, value.data);
  }
}

}  // namespace

eZUVO_ERR cZUVO_MGMT_CFG_REGISTRY::read(cfg_settings& settings) {
  const auto values = registry::values(subkey_);
  if (std::exchange(existed_, values.has_value()) && !values) {
    ZUVO_LOG_INFO(MGMT_ENV,
                  "cZUVO_MGMT_CFG_REGISTRY::register_for_changes: Registry key %s no longer exist",
                  subkey_.c_str());
  }
  if (!values) return ZUVO_ERR_NOT_FOUND;
  load_config_from_registry(subkey_, *values, settings);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
