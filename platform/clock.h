// The operating system's clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zarko::platform {

struct calendar_time {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 0;  // 0 is Sunday
};

// Time since boot. It never jumps, whatever is done to the wall clock.
std::chrono::nanoseconds monotonic_time();

// Time since 1970.
std::chrono::nanoseconds wall_time();

calendar_time local_time();
calendar_time utc_time();

// How far local time is ahead of UTC now.
std::optional<std::chrono::minutes> utc_offset();

}  // namespace zarko::platform
