#include "imaging/service/loss_statistics.h"

#include <algorithm>

#include "imaging/service/packet_context.h"
#include "runtime/event_log.h"

namespace zarko::img {
namespace {

constexpr uint32_t log_period_ms = 60'000;

size_t bucket_of(uint32_t length) {
  if (length > 10) return 6;
  return std::clamp(length, 1u, 6u) - 1;
}

}  // namespace

void loss_statistics::note_packet(uint16_t seq_num, uint16_t newest_before, uint32_t now_ms) {
  const int distance = seq_distance(seq_num, newest_before);
  if (distance == 1) {
    ++run_;
  } else if (distance > 1) {
    ++bursts_;
    ++loss_lengths_[bucket_of(distance - 1)];
    ++run_lengths_[bucket_of(run_)];
    run_ = 1;
  } else {
    ZUVO_LOG_DETAIL(MGMT_IMG, "oop last: %5d new: %5d diff: %5d", newest_before, seq_num, distance);
  }

  if (!period_start_ms_) period_start_ms_ = now_ms;
  if (const uint32_t period_ms = now_ms - *period_start_ms_; period_ms >= log_period_ms) {
    log_period(period_ms);
    *this = {};
    period_start_ms_ = now_ms;
  }
}

void loss_statistics::log_period(uint32_t period_ms) const {
  if (bursts_ == 0) {
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "No lost packets within the last %2.1fsec. No histogram info available",
                    period_ms / 1000.0);
    return;
  }
  const auto log = [this](const char* title, const histogram& counts) {
    const auto share = [&](size_t bucket) {
      return (counts[bucket] * 100 + bursts_ / 2) / bursts_;
    };
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "%s 1(%d%%)  2(%d%%)  3(%d%%)  4(%d%%)  5(%d%%)  6-10(%d%%)  10+(%d%%)", title,
                    share(0), share(1), share(2), share(3), share(4), share(5), share(6));
  };
  log("Run length histogram: ", run_lengths_);
  log("Loss length histogram:", loss_lengths_);
}

}  // namespace zarko::img
