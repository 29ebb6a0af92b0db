// Which slices are being decoded, by the order of their dispatch. A thread that misses a tile asks
// whether an older slice, which may be about to store it, is still among them.
//
// "mgmt_img" adds and removes, and decoder threads wait, under "multithreadedtracker".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/rtos/sync.h"

namespace zarko {

class MultiThreadedTracker {
 public:
  explicit MultiThreadedTracker(uint32_t thread_count) : thread_count_(thread_count) {}

  void add(uint32_t sequence);
  void remove(uint32_t sequence);

  // Waits for about 2 ms at most, and not at all while every thread is busy. Hold no other lock.
  void wait_older(uint32_t sequence);

 private:
  // The slice to wait for, if any.
  std::optional<uint32_t> worth_waiting_for(uint32_t sequence);

  const uint32_t thread_count_;
  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("multithreadedtracker");
  std::vector<uint32_t> in_flight_;  // one for each busy thread
};

}  // namespace zarko
