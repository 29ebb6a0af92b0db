// The rates at which this end sends and receives, in kB/s (bytes per millisecond), from samples of
// a little over 50 ms. The owner supplies the clock, in microseconds, and the lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarko {

// An exponentially weighted average in which a sample weighs according to its duration.
class rate_average {
 public:
  explicit rate_average(uint64_t now_us) : sample_start_us_(now_us) {}

  // True when the bytes complete a sample.
  bool add(uint32_t bytes, uint64_t now_us);

  double average() const { return average_; }  // negative before the first sample
  double last_sample() const { return last_sample_; }

 private:
  uint64_t sample_start_us_;
  uint64_t bytes_ = 0;
  double average_ = -1;
  double last_sample_ = 0;
};

// Errs low, and remembers ten seconds: the peer's report of what it received is compared with what
// was being sent a round trip earlier.
class tx_rate_meter {
 public:
  explicit tx_rate_meter(uint64_t now_us = 0) : average_(now_us) {}

  void update_tx_rate(uint32_t bytes, uint64_t now_us);
  double rate() const { return lowest_of_three(0); }
  double get_tx_rate_at_age(uint32_t age_ms, uint64_t now_us) const;

 private:
  struct sample {
    double average;
    uint64_t time_us;
  };

  const sample& nth_newest(size_t n) const;
  double lowest_of_three(size_t newest) const;

  rate_average average_;
  std::array<sample, 200> history_{};
  size_t newest_ = 0;
  size_t count_ = 0;
};

// Errs high, so that a report makes the peer slow down only with good reason.
class rx_rate_meter {
 public:
  explicit rx_rate_meter(uint64_t now_us = 0) : average_(now_us) {}

  // True when the rates have changed.
  bool update_rx_rate(uint32_t bytes, uint64_t now_us);
  double rate() const;          // the highest of the last three averages
  double current_rate() const;  // the average, or the last sample if that is higher

 private:
  rate_average average_;
  std::array<double, 3> recent_{};
};

}  // namespace zarko
