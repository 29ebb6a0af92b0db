// The transmit and receive rate meters.
#include "transport/media/rate_meter.h"

#include <algorithm>
#include <cmath>

namespace zarko {
namespace {

constexpr uint64_t sample_us = 50'000;
constexpr double weight_kept_per_sample = 0.94;

}  // namespace

bool rate_average::add(uint32_t bytes, uint64_t now_us) {
  bytes_ += bytes;
  if (now_us <= sample_start_us_ + sample_us) return false;

  const auto elapsed_us = static_cast<double>(now_us - sample_start_us_);
  const double kept = std::pow(weight_kept_per_sample, elapsed_us / sample_us);
  last_sample_ = static_cast<double>(bytes_) / elapsed_us * 1000;
  average_ = average_ < 0 ? last_sample_ : (1 - kept) * last_sample_ + kept * average_;
  bytes_ = 0;
  sample_start_us_ = now_us;
  return true;
}

void tx_rate_meter::update_tx_rate(uint32_t bytes, uint64_t now_us) {
  if (!average_.add(bytes, now_us)) return;
  newest_ = (newest_ + 1) % history_.size();
  history_[newest_] = {average_.average(), now_us};
  count_ = std::min(count_ + 1, history_.size());
}

double tx_rate_meter::get_tx_rate_at_age(uint32_t age_ms, uint64_t now_us) const {
  for (size_t n = 0; n < count_; ++n) {
    if (nth_newest(n).time_us + uint64_t{age_ms} * 1000 <= now_us) return lowest_of_three(n);
  }
  return count_ == 0 ? 0 : nth_newest(count_ - 1).average;
}

const tx_rate_meter::sample& tx_rate_meter::nth_newest(size_t n) const {
  return history_[(newest_ + history_.size() - n) % history_.size()];
}

// A sample that is not there counts as 0.
double tx_rate_meter::lowest_of_three(size_t newest) const {
  if (newest + 3 > count_) return 0;
  return std::min(
      {nth_newest(newest).average, nth_newest(newest + 1).average, nth_newest(newest + 2).average});
}

bool rx_rate_meter::update_rx_rate(uint32_t bytes, uint64_t now_us) {
  if (!average_.add(bytes, now_us)) return false;
  recent_ = {average_.average(), recent_[0], recent_[1]};
  return true;
}

double rx_rate_meter::rate() const { return std::ranges::max(recent_); }

double rx_rate_meter::current_rate() const {
  return std::max(average_.average(), average_.last_sample());
}

}  // namespace zarko
