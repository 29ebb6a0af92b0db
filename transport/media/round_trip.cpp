// Jacobson's round-trip estimator, in fixed point.
#include "transport/media/round_trip.h"

#include <algorithm>
#include <cstdlib>

namespace zarko {
namespace {

// Capping the count at a million keeps the increment from ever wrapping back to 0.
constexpr uint32_t max_counted_pongs = 1'000'000;
constexpr uint32_t rto_margin = 100;

uint32_t adjusted(uint32_t estimate, int64_t delta) {
  return static_cast<uint32_t>(std::max<int64_t>(estimate + delta, 1));
}

}  // namespace

void round_trip::add_sample(uint32_t rtt, uint32_t now, uint32_t slew_rate) {
  pongs_since_overrun = std::min(pongs_since_overrun + 1, max_counted_pongs);
  last = rtt;
  largest = std::max(largest, rtt);

  // A pong stamped later than now gives a negative age; clamping it to 0 keeps the minimum from
  // sinking.
  const double ageing = std::max(ms_since(last_pong_time, now), 0) / static_cast<double>(slew_rate);
  minimum = minimum == unset ? rtt : std::min<double>(minimum + ageing, rtt);
  last_pong_time = now;

  if (smoothed_x8 == 0) {
    smoothed_x8 = 8 * rtt;
    variance_x4 = 2 * rtt;
  } else {
    // After a first sample of 100, smoothed is 100, variance 50 and rto 250. A sample of 180 then
    // gives error 79, smoothed_x8 879, variance_x4 229 and rto 57 + 109 + 100 = 266.
    const int64_t error = int64_t{rtt} - 1 - smoothed();
    smoothed_x8 = adjusted(smoothed_x8, error);
    variance_x4 = adjusted(variance_x4, std::abs(error) - variance());
  }
  rto = variance() + smoothed() + rto_margin;
}

}  // namespace zarko
