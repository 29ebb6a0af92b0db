// The round-trip time as PING and PONG measure it, and the retransmission time-out that follows
// from it. Times are milliseconds. The owner supplies the clock and the lock.
#pragma once

#include <cstdint>

namespace zarko {

struct round_trip {
  static constexpr uint32_t unset = 9'999'999;

  // The minimum creeps up by one millisecond in every slew_rate, so that it follows a change of
  // route.
  void add_sample(uint32_t rtt, uint32_t now, uint32_t slew_rate);

  bool measured() const { return last != unset; }
  uint32_t smoothed() const { return smoothed_x8 >> 3; }
  uint32_t variance() const { return variance_x4 >> 2; }

  uint32_t largest = 0;
  uint32_t last = unset;
  double minimum = unset;
  uint32_t smoothed_x8 = 0;
  uint32_t variance_x4 = 0;
  uint32_t rto = 1000;
  uint32_t last_pong_time = 0;
  uint32_t pongs_since_overrun = 0;
};

// The time since a reading of the wrapping millisecond clock; negative for one in the future.
constexpr int32_t ms_since(uint32_t then, uint32_t now) { return static_cast<int32_t>(now - then); }

}  // namespace zarko
