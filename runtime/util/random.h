// Random bytes from the operating system, and names made of them. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/status.h"

namespace zarko {

// Fit for keys. A failure gives the system's error number, which is positive.
[[nodiscard]] eZUVO_ERR zuvo_util_get_random_bytes(std::span<uint8_t> out);

// A new random GUID as 32 lower-case hexadecimal digits, to name a temporary file with.
std::optional<std::string> zuvo_util_create_guid_string();

}  // namespace zarko
