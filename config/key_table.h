// The fixed table of configuration keys. docs/configuration.md is generated from it.
//
// A key's row index is its identity in change callbacks. Row 0 is a placeholder, so the keys have
// the indices 1 to `mgmt_zuvo_env_get_num_entries()`. Constant data: any thread, at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarko {

enum eZUVO_MGMT_ENV_TYPE : uint32_t {
  ZUVO_MGMT_ENV_TYPE_DEPRECATED = 0,
  ZUVO_MGMT_ENV_TYPE_UNDEFINED = 1,
  ZUVO_MGMT_ENV_TYPE_UINT8 = 2,
  ZUVO_MGMT_ENV_TYPE_UINT16 = 3,
  ZUVO_MGMT_ENV_TYPE_UINT32 = 4,
  ZUVO_MGMT_ENV_TYPE_STRING = 5,
  ZUVO_MGMT_ENV_TYPE_ENUM = 6,
  ZUVO_MGMT_ENV_TYPE_ENET_ADDR = 7,
};

// The form in which a configuration source supplies a key's value.
enum eZUVO_MGMT_CFG_VALUE_TYPE : uint32_t {
  ZUVO_MGMT_CFG_VALUE_NONE = 0,
  ZUVO_MGMT_CFG_VALUE_INTEGER = 1,
  ZUVO_MGMT_CFG_VALUE_TEXT = 2,
};

inline constexpr uint32_t env_flag_force = 0x2;   // the sources store the key with force
inline constexpr uint32_t env_flag_notify = 0x8;  // a change is announced to the subscribers

struct env_range {
  uint32_t min;
  uint32_t max;
};

struct sZUVO_MGMT_ENV_LOOKUP_ENTRY {
  const char* name;
  eZUVO_MGMT_ENV_TYPE type;
  eZUVO_MGMT_CFG_VALUE_TYPE source_value_type;
  bool configurable;  // false when only the system itself sets the key
  uint32_t flags;
  std::optional<env_range> clamp;  // for numbers from the sources; the setters do not clamp
  const char* default_text;
  const char* host_default_text = nullptr;  // where the host role has another default
};

inline constexpr uint32_t env_index_not_found = 0xFFFFFFFF;

// Names are compared exactly, with case.
uint32_t mgmt_zuvo_env_get_index_by_name(std::string_view name);
eZUVO_MGMT_ENV_TYPE mgmt_zuvo_env_get_type_by_name(std::string_view name);
uint32_t mgmt_zuvo_env_get_flags(uint32_t index);
uint32_t mgmt_zuvo_env_get_num_entries();

// The placeholder row for an index that is no key's.
const sZUVO_MGMT_ENV_LOOKUP_ENTRY& env_key_at(uint32_t index);

// Null for a name that is not in the table.
const sZUVO_MGMT_ENV_LOOKUP_ENTRY* find_env_key(std::string_view name);

}  // namespace zarko
