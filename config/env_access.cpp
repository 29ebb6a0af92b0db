// The environment manager's typed getters and setters: each finds the key's row, checks its type
// and goes through the access by index. Log lines begin with the public function's own name.
#include "config/env.h"
#include "config/env_value.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

struct key_type {
  eZUVO_MGMT_ENV_TYPE id;
  const char* mismatch;
};

constexpr key_type uint8_key{ZUVO_MGMT_ENV_TYPE_UINT8, "is not a UINT8!"};
constexpr key_type uint16_key{ZUVO_MGMT_ENV_TYPE_UINT16, "is not a UINT16!"};
constexpr key_type uint32_key{ZUVO_MGMT_ENV_TYPE_UINT32, "is not a UINT32!"};
constexpr key_type enum_key{ZUVO_MGMT_ENV_TYPE_ENUM, "is not an ENUM!"};
constexpr key_type string_key{ZUVO_MGMT_ENV_TYPE_STRING, "is not a string!"};
constexpr key_type enet_addr_key{ZUVO_MGMT_ENV_TYPE_ENET_ADDR, "is not an enet_addr!"};

eZUVO_ERR refuse(const char* caller, std::string_view name, const char* reason) {
  ZUVO_LOG_INFO_RC(MGMT_ENV, ZUVO_ERR_FAILURE, "%s: %s %s", caller, std::string{name}.c_str(),
                   reason);
  return ZUVO_ERR_INVALID_PARAM;
}

eZUVO_ERR find_row(const char* caller, std::string_view name, uint32_t& index) {
  if (!env_is_initialized()) return ZUVO_ERR_NOT_READY;
  index = mgmt_zuvo_env_get_index_by_name(name);
  if (index == env_index_not_found) return refuse(caller, name, "not found in env lookup table!");
  return ZUVO_SUCCESS;
}

eZUVO_ERR find_row(const char* caller, std::string_view name, key_type type, uint32_t& index) {
  if (const eZUVO_ERR status = find_row(caller, name, index)) return status;
  return env_key_at(index).type == type.id ? ZUVO_SUCCESS : refuse(caller, name, type.mismatch);
}

template <typename T>
eZUVO_ERR get(const char* caller, key_type type, std::string_view name, T& out) {
  using held = std::conditional_t<std::is_integral_v<T>, uint32_t, T>;
  uint32_t index = 0;
  sZUVO_MGMT_ENV_VALUE value;
  if (const eZUVO_ERR status = find_row(caller, name, type, index)) return status;
  if (const eZUVO_ERR status = mgmt_zuvo_env_get_value(index, value)) return status;
  out = static_cast<T>(std::get<held>(std::move(value)));
  return ZUVO_SUCCESS;
}

eZUVO_ERR set(const char* caller, key_type type, std::string_view name, bool force,
              sZUVO_MGMT_ENV_VALUE value) {
  uint32_t index = 0;
  if (const eZUVO_ERR status = find_row(caller, name, type, index)) return status;
  const auto* number = std::get_if<uint32_t>(&value);
  if (number != nullptr && type.id != ZUVO_MGMT_ENV_TYPE_ENUM) {
    ZUVO_LOG_DETAIL(MGMT_ENV, "%s(%s) called with value: %d", caller, env_key_at(index).name,
                    *number);
  } else {
    ZUVO_LOG_DETAIL(MGMT_ENV, "%s(%s) called", caller, env_key_at(index).name);
  }
  return mgmt_zuvo_env_set_value(index, force, std::move(value));
}

std::string default_for_log(uint32_t index) {
  const sZUVO_MGMT_ENV_VALUE& value = env_default_value(index);
  switch (env_key_at(index).type) {
    case ZUVO_MGMT_ENV_TYPE_STRING: return " \"" + std::get<std::string>(value) + "\"";
    case ZUVO_MGMT_ENV_TYPE_ENUM: return " " + std::to_string(std::get<uint32_t>(value));
    default: return mgmt_env_value_to_string(index, value);
  }
}

}  // namespace

eZUVO_ERR zuvo_mgmt_env_get_uint8_by_name(std::string_view name, uint8_t& value) {
  return get(__func__, uint8_key, name, value);
}

eZUVO_ERR zuvo_mgmt_env_get_uint16_by_name(std::string_view name, uint16_t& value) {
  return get(__func__, uint16_key, name, value);
}

eZUVO_ERR zuvo_mgmt_env_get_uint32_by_name(std::string_view name, uint32_t& value) {
  return get(__func__, uint32_key, name, value);
}

eZUVO_ERR zuvo_mgmt_env_get_enum_by_name(std::string_view name, uint32_t& value) {
  return get(__func__, enum_key, name, value);
}

eZUVO_ERR zuvo_mgmt_env_get_string_by_name(std::string_view name, std::string& value) {
  return get(__func__, string_key, name, value);
}

eZUVO_ERR zuvo_mgmt_env_get_enet_addr_by_name(std::string_view name, enet_addr& value) {
  return get(__func__, enet_addr_key, name, value);
}

uint8_t env_uint8(std::string_view name, uint8_t fallback) {
  zuvo_mgmt_env_get_uint8_by_name(name, fallback);
  return fallback;
}

uint32_t env_uint32(std::string_view name, uint32_t fallback) {
  zuvo_mgmt_env_get_uint32_by_name(name, fallback);
  return fallback;
}

uint32_t env_enum(std::string_view name, uint32_t fallback) {
  zuvo_mgmt_env_get_enum_by_name(name, fallback);
  return fallback;
}

std::string env_string(std::string_view name, std::string_view fallback) {
  std::string value{fallback};
  zuvo_mgmt_env_get_string_by_name(name, value);
  return value;
}

bool env_enabled(std::string_view name, bool fallback) { return env_uint8(name, fallback) != 0; }

eZUVO_ERR zuvo_mgmt_env_set_uint8_by_name(std::string_view name, bool force, uint8_t value) {
  return set(__func__, uint8_key, name, force, uint32_t{value});
}

eZUVO_ERR zuvo_mgmt_env_set_uint16_by_name(std::string_view name, bool force, uint16_t value) {
  return set(__func__, uint16_key, name, force, uint32_t{value});
}

eZUVO_ERR zuvo_mgmt_env_set_uint32_by_name(std::string_view name, bool force, uint32_t value) {
  return set(__func__, uint32_key, name, force, value);
}

eZUVO_ERR zuvo_mgmt_env_set_enum_by_name(std::string_view name, bool force, uint32_t value) {
  return set(__func__, enum_key, name, force, value);
}

eZUVO_ERR zuvo_mgmt_env_set_string_by_name(std::string_view name, bool force,
                                           std::string_view value) {
  const size_t length = std::min(value.find('\0'), max_env_string_length);
  return set(__func__, string_key, name, force, std::string{value.substr(0, length)});
}

eZUVO_ERR zuvo_mgmt_env_set_enet_addr_by_name(std::string_view name, bool force,
                                              const enet_addr& value) {
  return set(__func__, enet_addr_key, name, force, value);
}

eZUVO_ERR zuvo_mgmt_env_set_mac_addr(bool force, const enet_addr& address) {
  return zuvo_mgmt_env_set_enet_addr_by_name("zarko.mac_addr", force, address);
}

eZUVO_ERR env_set_number(std::string_view name, bool force, uint32_t value) {
  switch (mgmt_zuvo_env_get_type_by_name(name)) {
    case ZUVO_MGMT_ENV_TYPE_UINT8:
      return zuvo_mgmt_env_set_uint8_by_name(name, force, static_cast<uint8_t>(value));
    case ZUVO_MGMT_ENV_TYPE_UINT16:
      return zuvo_mgmt_env_set_uint16_by_name(name, force, static_cast<uint16_t>(value));
    case ZUVO_MGMT_ENV_TYPE_ENUM: return zuvo_mgmt_env_set_enum_by_name(name, force, value);
    default: return zuvo_mgmt_env_set_uint32_by_name(name, force, value);
  }
}

eZUVO_ERR zuvo_mgmt_env_init_default(std::string_view name) {
  uint32_t index = 0;
  if (const eZUVO_ERR status = find_row(__func__, name, index)) return status;
  const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key = env_key_at(index);
  if (key.type == ZUVO_MGMT_ENV_TYPE_DEPRECATED || key.type == ZUVO_MGMT_ENV_TYPE_UNDEFINED) {
    return refuse(__func__, name, "is an unknown entry type!");
  }
  ZUVO_LOG_CRITICAL(MGMT_ENV, ZUVO_SUCCESS, "cZUVO_MGMT_CFG: setting parameter %s = %s", key.name,
                    default_for_log(index).c_str());
  return mgmt_zuvo_env_set_value(index, true, env_default_value(index));
}

}  // namespace zarko
