// How fast the decoder is, what to tell the server of it, and when to drop slices undecoded.
//
// The estimate is bytes over time across the last thirty slices that kept the decoder busy. The
// server is told the estimate times a factor that falls as the decoder's queue grows. If the queue
// stays above half a second all the same, a quarter of its excess is dropped.
//
// The image service guards it and reads the clock for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarko::img {

class rate_control {
 public:
  // A slice has joined the decoder's queue, or left it.
  void slice_queued(uint32_t bytes, uint64_t now_us);
  void slice_consumed(uint32_t bytes);

  // For every result.
  void sample(bool decoded, uint32_t bytes, uint32_t rtt_ms, uint64_t now_us);

  // Whether the estimate has moved by more than a tenth since the server last heard of it.
  bool report_is_due() const;
  // The rate capability in bytes per second, which the caller is about to send.
  uint32_t report();

  // Asked before each slice starts.
  bool force_slice_drop(uint64_t now_us);

 private:
  struct measurement {
    uint64_t duration_us = 0;
    uint64_t bytes = 0;
  };
  enum class pruning { no, pending, forcing };

  uint32_t queue_ms() const;
  void take(measurement sample);
  void consider_pruning(uint64_t now_us);

  bool busy_ = false;
  uint64_t interval_start_us_ = 0;
  std::array<measurement, 30> samples_{};
  size_t oldest_sample_ = 0;
  measurement sum_;

  uint32_t estimate_ = 0;  // bytes per second; 0 until there is a sample
  uint32_t reported_estimate_ = 0;
  double factor_ = 0;

  uint32_t queued_slices_ = 0;
  uint32_t queued_bytes_ = 0;

  pruning pruning_ = pruning::no;
  uint64_t pending_since_us_ = 0;
  uint32_t slices_to_drop_ = 0;
};

}  // namespace zarko::img
