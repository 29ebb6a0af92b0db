// A span of time in its two forms, the local time of day and the millisecond tick. Any thread.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "runtime/rtos/clock.h"

namespace zarko {

struct sZUVO_TIME {
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;

  bool operator==(const sZUVO_TIME&) const = default;
};

constexpr uint32_t zuvo_util_time_to_ms(sZUVO_TIME time) {
  return time.seconds * 1000 + time.milliseconds;
}

constexpr sZUVO_TIME zuvo_util_ms_to_time(uint32_t ms) { return {ms / 1000, ms % 1000}; }

inline platform::calendar_time zuvo_util_get_local_time() { return platform::local_time(); }

// The same in UTC, which also gives the day of the week.
inline platform::calendar_time zuvo_time_get_utc() { return platform::utc_time(); }

// Milliseconds since the system started. It wraps after 49.7 days: compare by subtracting.
inline uint32_t zuvo_get_tick_ms() { return static_cast<uint32_t>(zuvo_rtos_clock_get_ms()); }

}  // namespace zarko
