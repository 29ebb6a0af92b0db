// Random bytes fit for keys, from the operating system. Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace zarko::platform {

// Fills `out`; false leaves the reason in `last_error`.
[[nodiscard]] bool random_bytes(std::span<uint8_t> out);

}  // namespace zarko::platform
