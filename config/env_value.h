// One configuration value, and access to the environment manager's values by row index.
// Components use the typed calls of config/env.h, which are built on these.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "config/env.h"

namespace zarko {

// All numeric types are held as a uint32_t, already cut to their own width.
using sZUVO_MGMT_ENV_VALUE = std::variant<uint32_t, std::string, enet_addr>;

inline constexpr size_t max_env_string_length = 255;

sZUVO_MGMT_ENV_VALUE parse_env_default(const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key, bool is_client);

// For the log; at most 49 characters.
std::string mgmt_env_value_to_string(uint32_t index, const sZUVO_MGMT_ENV_VALUE& value);

bool env_is_initialized();

// The rest need the manager initialised, and take a value of the key's own type. Any thread.

// ZUVO_ERR_NOT_FOUND for an index that is no key's.
eZUVO_ERR mgmt_zuvo_env_get_value(uint32_t index, sZUVO_MGMT_ENV_VALUE& value);

// ZUVO_ERR_INVALID_PARAM for an index that is no key's.
eZUVO_ERR mgmt_zuvo_env_set_value(uint32_t index, bool force, sZUVO_MGMT_ENV_VALUE value);

const sZUVO_MGMT_ENV_VALUE& env_default_value(uint32_t index);

}  // namespace zarko
