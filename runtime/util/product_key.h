// Values under the product's registry key. Nothing here logs. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarko {

// In client mode the product key is SOFTWARE\Zentrivo\Client\Zarko if that key exists; otherwise
// it is SOFTWARE\Zentrivo\Zarko. The plug-in sets the mode first of all, because the log is opened
// long before the role flag is known.
void zuvo_util_set_client_mode(bool client);

// `fallback` when the value is missing or not a number.
uint32_t zuvo_util_get_registry_dword(std::string_view name, uint32_t fallback);

// None when the value is missing, not a text, or longer than a path.
std::optional<std::string> zuvo_util_get_registry_string(std::string_view name);

// For any key, not only the product's.
bool zuvo_util_registry_key_exists(std::string_view key);

}  // namespace zarko
