// The frame hash, and the forced repaints.

#include "decoder/control/repaint_policy.h"

#include <algorithm>

#include "decoder/services.h"
#include "runtime/event_log.h"
#include "runtime/rtos/clock.h"

namespace zarko {
namespace {

// How long a wrong hash holds a repaint back. With a longer round trip, no resend could be in time.
constexpr uint64_t hash_failure_wait_ms = 151;

constexpr uint64_t longest_wait_ms = 1000;

}  // namespace

repaint_policy::repaint_policy(const sZUVO_IMG_DECODER_CFG& config)
    : config_(config), counted_since_us_(zuvo_rtos_clock_get_us()) {}

// The wait starts with the first slice that completes after a repaint, and must be set before
// is_overdue reads it. frame_is_whole goes first too: it notes the hash failure that is_overdue
// judges, and when it succeeds, nothing is counted as forced.
bool repaint_policy::should_repaint(const sZUVO_IMG_DECODER_SLICE& slice,
                                    const display_context& display) {
  const uint64_t now_ms = zuvo_rtos_clock_get_ms();
  if (!pending_since_ms_) pending_since_ms_ = now_ms;
  const bool repaint = (slice.is_last_slice && frame_is_whole(slice, display, now_ms)) ||
                       is_overdue(slice.frame, now_ms);
  if (repaint) pending_since_ms_.reset();
  return repaint;
}

bool repaint_policy::frame_is_whole(const sZUVO_IMG_DECODER_SLICE& slice,
                                    const display_context& display, uint64_t now_ms) {
  const uint32_t received = slice.ext_word0;
  const uint32_t calculated = display.strip_hash();
  // An equal hash is not enough if a committed version has lost its planes. The override accepts
  // the frame regardless of both.
  if ((display.all_refs_held() && calculated == received) || config_.hash_override) {
    hash_failed_at_ms_.reset();
    ++(slice.has(slice_flag_changed) ? counts_.changed : counts_.build);
    return true;
  }
  ZUVO_LOG_DETAIL(
      IPC,
      "cSW_CLIENT_IPC: Hash mismatch (rcvd 0x%x, calc 0x%x). Display not updated for frame %d, fsp %d",
      received, calculated, slice.frame, slice.fsp);
  // Keeps the time of the first failure, so that further wrong frames do not prolong the wait.
  if (!hash_failed_at_ms_) hash_failed_at_ms_ = now_ms;
  return false;
}

// A hash that failed at 1000 ms forces a repaint with the first slice that completes at 1151 ms or
// later, or at once if the round trip takes 151 ms or more. The long timeout needs no failed hash;
// it returns early, so it is not counted as forced and leaves the failure time as it is.
bool repaint_policy::is_overdue(int frame, uint64_t now_ms) {
  if (hash_failed_at_ms_ && config_.channel->smoothed_rtt_ms() >= hash_failure_wait_ms) {
    ZUVO_LOG_DETAIL(IPC, "Hash fail immediate force display update. Display updated for frame %d",
                    frame);
  } else if (hash_failed_at_ms_ && now_ms - *hash_failed_at_ms_ >= hash_failure_wait_ms) {
    ZUVO_LOG_DETAIL(IPC, "Hash fail force display update. Display updated for frame %d", frame);
  } else if (now_ms - *pending_since_ms_ > longest_wait_ms) {
    ZUVO_LOG_DETAIL(IPC, "Long timeout force display update. Display updated for frame %d", frame);
    return true;
  } else {
    return false;
  }
  ++counts_.forced;
  hash_failed_at_ms_.reset();
  return true;
}

void repaint_policy::log_stats() {
  const uint64_t now_us = zuvo_rtos_clock_get_us();
  // At least one microsecond, so that two calls in quick succession do not divide by zero.
  const double seconds = std::max<uint64_t>(now_us - counted_since_us_, 1) / 1e6;
  ZUVO_LOG_INFO(IPC, "log: changed_per_sec %4.2lf build_per_sec %4.2lf force_per_sec %4.2lf",
                counts_.changed / seconds, counts_.build / seconds, counts_.forced / seconds);
  counts_ = {};
  counted_since_us_ = now_us;
}

}  // namespace zarko
