// The monotonic clock, in the units that its users count in. Any thread may read it.
#pragma once

#include <cstdint>

namespace zarko {

uint64_t zuvo_query_performance_counter();

// The count is in nanoseconds of a clock that never jumps, so its frequency is final at once.
constexpr bool zuvo_query_performance_frequency(uint64_t& frequency) {
  frequency = 1'000'000'000;
  return true;
}

inline uint64_t zuvo_rtos_clock_get_us() { return zuvo_query_performance_counter() / 1000; }
inline uint64_t zuvo_rtos_clock_get_ms() { return zuvo_rtos_clock_get_us() / 1000; }

// Moves this clock forward and lets the RTOS timers that are then due fire, so that a long time-out
// can be tried without waiting for it. Timed waits keep to real time.
void rtos_clock_advance(uint32_t ms);

}  // namespace zarko
