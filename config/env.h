// The environment manager: the present value of every configuration key.
//
// Components read a key by name where they use it; one that must follow changes registers a
// callback. Getters and setters may be called on any thread, callbacks included, and getters
// under any lock. A look-up compares names, so keep it off per-packet paths. Before
// `zuvo_mgmt_env_init` every call but the dump gives ZUVO_ERR_NOT_READY.
//
// Tests start it with `test::start_env` and `test::set_key` of testbed/session/config.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/key_table.h"
#include "runtime/status.h"

namespace zarko {

using enet_addr = std::array<uint8_t, 6>;

// Fills in the defaults, loads the configuration sources and registers the manager's two threads.
// Once, before the RTOS layer is opened.
eZUVO_ERR zuvo_mgmt_env_init(bool is_client);

// The value, or `fallback` wherever the getter below would fail.
uint8_t env_uint8(std::string_view name, uint8_t fallback = 0);
uint32_t env_uint32(std::string_view name, uint32_t fallback = 0);
uint32_t env_enum(std::string_view name, uint32_t fallback = 0);
std::string env_string(std::string_view name, std::string_view fallback = {});

// Whether a UINT8 key is not 0.
bool env_enabled(std::string_view name, bool fallback = false);

// An unknown name or a key of another type is logged and gives ZUVO_ERR_INVALID_PARAM. A getter
// that fails leaves `value` alone.
eZUVO_ERR zuvo_mgmt_env_get_uint8_by_name(std::string_view name, uint8_t& value);
eZUVO_ERR zuvo_mgmt_env_get_uint16_by_name(std::string_view name, uint16_t& value);
eZUVO_ERR zuvo_mgmt_env_get_uint32_by_name(std::string_view name, uint32_t& value);
eZUVO_ERR zuvo_mgmt_env_get_enum_by_name(std::string_view name, uint32_t& value);
eZUVO_ERR zuvo_mgmt_env_get_string_by_name(std::string_view name, std::string& value);
eZUVO_ERR zuvo_mgmt_env_get_enet_addr_by_name(std::string_view name, enet_addr& value);

// `force` concerns the key's next store, which is then applied and announced even if it brings the
// same value. Components pass true. A string is cut at 255 characters.
eZUVO_ERR zuvo_mgmt_env_set_uint8_by_name(std::string_view name, bool force, uint8_t value);
eZUVO_ERR zuvo_mgmt_env_set_uint16_by_name(std::string_view name, bool force, uint16_t value);
eZUVO_ERR zuvo_mgmt_env_set_uint32_by_name(std::string_view name, bool force, uint32_t value);
eZUVO_ERR zuvo_mgmt_env_set_enum_by_name(std::string_view name, bool force, uint32_t value);
eZUVO_ERR zuvo_mgmt_env_set_string_by_name(std::string_view name, bool force,
                                           std::string_view value);
eZUVO_ERR zuvo_mgmt_env_set_enet_addr_by_name(std::string_view name, bool force,
                                              const enet_addr& value);
eZUVO_ERR zuvo_mgmt_env_set_mac_addr(bool force, const enet_addr& address);

// Stores a number through the setter of the key's type, cut to that type's width.
eZUVO_ERR env_set_number(std::string_view name, bool force, uint32_t value);

// Stores the key's default again, with force.
eZUVO_ERR zuvo_mgmt_env_init_default(std::string_view name);

// Has the manager's thread put every key back to its default and tell the subscribers.
eZUVO_ERR zuvo_mgmt_env_reset();

// Logs every value at the detail level.
eZUVO_ERR zuvo_mgmt_env_dump();

inline constexpr uint32_t ZUVO_MGMT_ENV_EVENT_RESET = 0x1;    // all keys; the index means nothing
inline constexpr uint32_t ZUVO_MGMT_ENV_EVENT_CHANGED = 0x8;  // a key with the notify flag

// Compare `index` with `mgmt_zuvo_env_get_index_by_name`.
using env_event_cback = std::function<void(uint32_t events, uint32_t index)>;

// Callbacks run on "mgmt_env_thread", in the order of their registration, for the life of the
// process. ZUVO_ERR_NO_ROOM for the seventeenth.
eZUVO_ERR zuvo_mgmt_env_register_event_cback(env_event_cback callback);

}  // namespace zarko
