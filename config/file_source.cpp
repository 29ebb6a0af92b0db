#include "config/file_source.h"

#include "config/key_table.h"
#include "config/settings_syntax.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr size_t max_file_size = 60'000;

// What a key makes of its value text; none for a key that takes no setting.
std::optional<sZUVO_MGMT_CFG_SETTING> to_setting(const std::string& key, const std::string& value) {
  const auto number = parse_setting_number(value);
  if (is_special_key(key)) return number.value_or(0);
  const sZUVO_MGMT_ENV_LOOKUP_ENTRY* row = find_env_key(key);
  if (row == nullptr) return std::nullopt;

  switch (row->source_value_type) {
    case ZUVO_MGMT_CFG_VALUE_INTEGER:
      if (number) return *number;
      ZUVO_LOG_CRITICAL(
          MGMT_ENV, ZUVO_ERR_FAILURE,
          "cZUVO_MGMT_CFG_FILE::process_config: Expected int value for %s parameter, recvd: '%s'.",
          key.c_str(), value.c_str());
      return uint32_t{0};
    case ZUVO_MGMT_CFG_VALUE_TEXT: return value.substr(0, max_setting_length);
    case ZUVO_MGMT_CFG_VALUE_NONE: break;
  }
  ZUVO_LOG_CRITICAL(
      MGMT_ENV, ZUVO_ERR_FAILURE,
      "cZUVO_MGMT_CFG_FILE::process_config: Unknown type for %s parameter, recvd: '%s'.",
      key.c_str(), value.c_str());
  return std::nullopt;
}

void process_config(const std::vector<settings_item>& items, cfg_settings& settings) {
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS,
                    "cZUVO_MGMT_CFG_FILE::process_config: %d configuration item(s) to apply",
                    static_cast<int>(items.size()));
  for (const settings_item& item : items) {
    const std::string key{item.key};
    if (!item.value) {
      ZUVO_LOG_CRITICAL(
          MGMT_ENV, ZUVO_ERR_FAILURE,
          "cZUVO_MGMT_CFG_FILE::process_config: '=' expected as the second token in each line [key:%s].",
          key.c_str());
    } else if (auto setting = to_setting(key, std::string{*item.value})) {
      settings.try_emplace(key, std::move(*setting));
    }
  }
}

}  // namespace

eZUVO_ERR cZUVO_MGMT_CFG_FILE::load_file(std::string& text) const {
  // The settings decide whom to trust, so a file that another user could have written is read as
  // none.
  std::string refusal;
  auto content =
      platform::read_file(path_, max_file_size + 1, platform::file_access::trusted_owner, &refusal);
  if (!refusal.empty()) {
    ZUVO_LOG_ERROR(MGMT_ENV, ZUVO_ERR_NOT_AUTHORIZED,
                   "cZUVO_MGMT_CFG_FILE::load_file: %s; it is read as if there were none",
                   refusal.c_str());
    return ZUVO_ERR_NOT_AUTHORIZED;
  }
  if (!content) {
    ZUVO_LOG_INFO(MGMT_ENV, "cZUVO_MGMT_CFG_FILE::load_file: No configuration file at %s",
                  path_.c_str());
    return ZUVO_ERR_NOT_FOUND;
  }
  if (content->size() > max_file_size) {
    ZUVO_LOG_CRITICAL(
        MGMT_ENV, ZUVO_ERR_FAILURE,
        "cZUVO_MGMT_CFG_FILE::load_file: Unreasonable Filesize %ld reported by ftell for configuration file %s",
        static_cast<long>(armed_stamp_ ? armed_stamp_->size : content->size()), path_.c_str());
    return ZUVO_ERR_FAILURE;
  }
  text = std::move(*content);
  ZUVO_LOG_DETAIL(MGMT_ENV,
                  "cZUVO_MGMT_CFG_FILE::load_file: Successfully loaded file %s into buffer",
                  path_.c_str());
  return ZUVO_SUCCESS;
}

eZUVO_ERR cZUVO_MGMT_CFG_FILE::read(cfg_settings& settings) {
  std::string text;
  if (const eZUVO_ERR status = load_file(text)) return status;
  ZUVO_LOG_DETAIL(MGMT_ENV, "cZUVO_MGMT_CFG_FILE::parse_buffer: Parsing buffer into parameters");
  process_config(parse_buffer(text), settings);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
