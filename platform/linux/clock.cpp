#include "platform/clock.h"

#include <time.h>

namespace zarko::platform {
namespace {

using namespace std::chrono;

nanoseconds read_clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return seconds{now.tv_sec} + nanoseconds{now.tv_nsec};
}

calendar_time calendar_now(tm* (*split)(const time_t*, tm*)) {
  const auto now = duration_cast<milliseconds>(wall_time()).count();
  const time_t whole_seconds = now / 1000;
  tm parts{};
  split(&whole_seconds, &parts);
  return {parts.tm_year + 1900,
          parts.tm_mon + 1,
          parts.tm_mday,
          parts.tm_hour,
          parts.tm_min,
          parts.tm_sec,
          static_cast<int>(now % 1000),
          parts.tm_wday};
}

}  // namespace

nanoseconds monotonic_time() { return read_clock(CLOCK_MONOTONIC); }
nanoseconds wall_time() { return read_clock(CLOCK_REALTIME); }

calendar_time local_time() { return calendar_now(localtime_r); }
calendar_time utc_time() { return calendar_now(gmtime_r); }

std::optional<minutes> utc_offset() {
  const time_t now = time(nullptr);
  tm parts{};
  if (!localtime_r(&now, &parts)) return std::nullopt;
  return duration_cast<minutes>(seconds{parts.tm_gmtoff});
}

}  // namespace zarko::platform
