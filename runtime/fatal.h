// The fatal assertion, for broken invariants only. Nothing that a peer, a file or the host
// application does may lead here.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/status.h"

#define ZUVO_FATAL() ::zarko::zuvo_assert(::zarko::assert_code_component, __func__, __LINE__)
#define ZUVO_ASSERT(condition) \
  (__builtin_expect(static_cast<bool>(condition), 1) ? (void)0 : ZUVO_FATAL())

namespace zarko {

// Who asserts.
inline constexpr uint32_t assert_code_rtos = 9;
inline constexpr uint32_t assert_code_threads = 10;
inline constexpr uint32_t assert_code_component = 12;

// Logs the place, gives the other threads three seconds to log theirs, and stops the process.
[[noreturn]] void zuvo_assert(uint32_t code, const char* function, int line);

// The first caller closes the log and aborts; any other blocks until that has happened.
[[noreturn]] void zuvo_reset_fatal(uint32_t code);
[[noreturn]] void zuvo_reset_force();

eZUVO_ERR zuvo_reset_init();

// Recorded for a device reset, which a software endpoint never makes.
eZUVO_ERR zuvo_reset_register_cback(std::function<void()> callback);

}  // namespace zarko
