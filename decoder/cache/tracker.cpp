// The slice-order tracker.

#include "decoder/cache/tracker.h"

#include "runtime/event_log.h"
#include "runtime/rtos/thread.h"

namespace zarko {
namespace {

// Lets a decoder thread give an older slice a little time before it accepts a miss, at most
// max_sleeps sleeps of sleep_ms. The mutex is held for each look at the list but not during a
// sleep, so remove can get in.
constexpr int max_sleeps = 2;
constexpr uint32_t sleep_ms = 1;

}  // namespace

void MultiThreadedTracker::add(uint32_t sequence) {
  std::scoped_lock lock{mutex_};
  in_flight_.push_back(sequence);
}

void MultiThreadedTracker::remove(uint32_t sequence) {
  std::scoped_lock lock{mutex_};
  std::erase(in_flight_, sequence);
}

std::optional<uint32_t> MultiThreadedTracker::worth_waiting_for(uint32_t sequence) {
  std::scoped_lock lock{mutex_};
  if (in_flight_.size() >= most_in_flight_) return std::nullopt;
  for (const uint32_t other : in_flight_) {
    // Unsigned subtraction rules out newer slices: seen from 10, slice 8 is 2 back, but 12 is
    // 4294967294 back. It also holds where the count wraps.
    if (other != sequence && sequence - other < ring_size_) return other;
  }
  return std::nullopt;
}

void MultiThreadedTracker::wait_older(uint32_t sequence) {
  std::optional<uint32_t> older;
  for (int sleeps = 0; sleeps < max_sleeps; ++sleeps) {
    older = worth_waiting_for(sequence);
    if (!older) return;
    zuvo_rtos_thread_sleep(sleep_ms);
  }
  ZUVO_LOG_ERROR(IMG_DECODER, ZUVO_ERR_TIMEOUT,
                 "Waiting for slice older than %u to decode. Waiting for: %u. Wait count %d",
                 sequence, *older, max_sleeps);
}

}  // namespace zarko
