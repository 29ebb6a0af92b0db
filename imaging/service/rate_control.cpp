/*
 * Turns queue and decode events into a speed estimate, a rate to report and a decision to skip
 * slices. Queueing starts the clock for an idle decoder, each accepted result replaces the oldest
 * measurement in a ring, and the estimate follows from the ring's running sums. It converts queued
 * bytes to milliseconds, and that length sets both the factor and the pruning state. Until the
 * first sample the estimate is 0, and nothing is due or dropped.
 */
#include "imaging/service/rate_control.h"

#include <algorithm>
#include <limits>

#include "runtime/event_log.h"

namespace zarko::img {
namespace {

constexpr uint64_t longest_sample_us = 5'000'000;
constexpr uint64_t report_change_percent = 10;
constexpr uint32_t rate_granularity = 32;

// Pruning is considered above the first pair and called off below the second.
constexpr uint32_t prune_above_ms = 500;
constexpr uint32_t prune_from_slices = 30;
constexpr uint32_t keep_pruning_ms = 350;
// At least four above slices_never_pruned, so that the quarter taken of the excess is not zero:
// (26 - 22) / 4 = 1.
constexpr uint32_t keep_pruning_slices = 26;
constexpr uint32_t prune_delay_ms = 500;
constexpr uint32_t slices_never_pruned = 22;

// Converting a double beyond the range of uint32_t is undefined, so large values are clamped
// first.
uint32_t saturated(double value) {
  constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
  return value >= most ? most : static_cast<uint32_t>(value);
}

uint32_t bytes_per_second(uint64_t bytes, uint64_t duration_us) {
  return saturated(static_cast<double>(bytes) / static_cast<double>(duration_us) * 1e6);
}

// An idle decoder on a short path invites more than it has shown; a backlog asks for less.
double factor_for(uint32_t queue_ms, uint32_t rtt_ms) {
  if (queue_ms > 150) return 0.5;
  // Falls evenly from 0.9 at 50 ms to 0.5 at 150, so 100 ms gives 0.7.
  if (queue_ms > 50) return 0.9 - (queue_ms - 50) * 0.004;
  return rtt_ms <= 20 ? 1.3 : 0.9;
}

}  // namespace

void rate_control::slice_queued(uint32_t bytes, uint64_t now_us) {
  // Only the first slice after an idle spell starts the interval.
  if (!busy_) interval_start_us_ = now_us;
  busy_ = true;
  ++queued_slices_;
  queued_bytes_ += bytes;
}

// A slice may have been queued before the counts were last cleared, or never have reached the
// queue; neither may leave a backlog that is not there.
void rate_control::slice_consumed(uint32_t bytes) {
  queued_slices_ -= std::min(queued_slices_, 1u);
  queued_bytes_ -= queued_slices_ == 0 ? queued_bytes_ : std::min(queued_bytes_, bytes);
}

uint32_t rate_control::queue_ms() const {
  if (estimate_ == 0) return 0;
  // 600,000 bytes at 2,000,000 per second are 300 ms. A 32-bit product with 1000 would overflow
  // above some 4.29 million bytes.
  return saturated(static_cast<float>(queued_bytes_) / static_cast<float>(estimate_) * 1000.0f);
}

// With nothing queued the interval may include waiting, so it counts only if it is good news.
void rate_control::sample(bool decoded, uint32_t bytes, uint32_t rtt_ms, uint64_t now_us) {
  if (queued_slices_ == 0) busy_ = false;
  const uint64_t elapsed_us = now_us - interval_start_us_;
  if (decoded && elapsed_us > 0 && elapsed_us < longest_sample_us &&
      (queued_slices_ > 0 || bytes_per_second(bytes, elapsed_us) > estimate_)) {
    take({elapsed_us, bytes});
    interval_start_us_ = now_us;
  }
  factor_ = factor_for(queue_ms(), rtt_ms);
}

// The differences may wrap below zero, but unsigned addition still brings the sums out right.
// Unfilled places hold zeros, so early estimates rest on the samples there are.
void rate_control::take(measurement sample) {
  measurement& oldest = samples_[oldest_sample_];
  sum_.duration_us += sample.duration_us - oldest.duration_us;
  sum_.bytes += sample.bytes - oldest.bytes;
  oldest = sample;
  oldest_sample_ = (oldest_sample_ + 1) % samples_.size();
  estimate_ = bytes_per_second(sum_.bytes, sum_.duration_us);
}

bool rate_control::report_is_due() const {
  if (estimate_ == 0) return false;
  const auto [low, high] = std::minmax(estimate_, reported_estimate_);
  // In whole percents of the present estimate: 10.5 counts as 10 and is not due. A first estimate
  // against 0 gives 100 and is.
  return uint64_t{high - low} * 100 / estimate_ > report_change_percent;
}

uint32_t rate_control::report() {
  // Remembers the unscaled estimate, so a change of factor alone makes no report due.
  reported_estimate_ = estimate_;
  // Rounds to the nearest multiple of 32: 1000 at 0.9 is 900, plus 16 is 916, masked 896.
  return saturated(estimate_ * factor_ + rate_granularity / 2.0) & ~(rate_granularity - 1);
}

bool rate_control::force_slice_drop(uint64_t now_us) {
  if (estimate_ == 0) return false;
  if (pruning_ != pruning::forcing) {
    consider_pruning(now_us);
    // If pruning has just begun, control falls through and this slice is the first to go.
    if (pruning_ != pruning::forcing) return false;
  } else if (queue_ms() < keep_pruning_ms || slices_to_drop_ == 0) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "<<<<<End forcing slice drop. queuelength=%d(ms) %d(slices)",
                    queue_ms(), queued_slices_);
    pruning_ = pruning::no;
    return false;
  }
  ZUVO_LOG_DETAIL(MGMT_IMG, "force slice drop. qLen=%d(ms) %d(slices), rate=%2.3f(MBps)(x%0.3f)",
                  queue_ms(), queued_slices_, estimate_ / 1e6, factor_);
  --slices_to_drop_;
  return true;
}

void rate_control::consider_pruning(uint64_t now_us) {
  const uint32_t length_ms = queue_ms();
  if (pruning_ == pruning::no) {
    if (length_ms > prune_above_ms && queued_slices_ >= prune_from_slices) {
      pruning_ = pruning::pending;
      pending_since_us_ = now_us;
    }
    return;
  }

  const auto delay_ms = static_cast<uint32_t>((now_us - pending_since_us_) / 1000);
  // These limits are lower than those for starting, so a queue hovering near 500 ms does not begin
  // its wait afresh each time.
  if (length_ms < keep_pruning_ms || queued_slices_ < keep_pruning_slices) {
    ZUVO_LOG_CRITICAL(
        MGMT_IMG, ZUVO_SUCCESS,
        "Cancelled queue pruning. delay=%3d(ms) qLen=%3d(ms) %2d(slices), rate=%2.3f(MBps)(x%0.3f)",
        delay_ms, length_ms, queued_slices_, estimate_ / 1e6, factor_);
    pruning_ = pruning::no;
  } else if (delay_ms <= prune_delay_ms) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "Delayed queue pruning by %3d(ms) so far. qLen=%d(ms) %d(slices), rate=%2.3f(MBps)(x%0.3f)",
        delay_ms, length_ms, queued_slices_, estimate_ / 1e6, factor_);
  } else {
    // 42 queued slices give (42 - 22) / 4 = 5 to drop.
    slices_to_drop_ = (queued_slices_ - slices_never_pruned) / 4;
    ZUVO_LOG_CRITICAL(
        MGMT_IMG, ZUVO_SUCCESS,
        ">>>>>Begin forcing %d slice drop. qLen=%d(ms) %d(slices), rate=%2.3f(MBps)(x%0.3f)",
        slices_to_drop_, length_ms, queued_slices_, estimate_ / 1e6, factor_);
    pruning_ = pruning::forcing;
  }
}

}  // namespace zarko::img
