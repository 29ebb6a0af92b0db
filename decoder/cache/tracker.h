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
  // At most `most_in_flight` slices are on the threads at once, and they lie among `ring_size`
  // consecutive ones.
  MultiThreadedTracker(uint32_t most_in_flight, uint32_t ring_size)
      : most_in_flight_(most_in_flight), ring_size_(ring_size) {}

  void add(uint32_t sequence);
  void remove(uint32_t sequence);

  // Waits for about 2 ms at most, and not at all while the threads have all the slices that they
  // may. Hold no other lock.
  void wait_older(uint32_t sequence);

 private:
  // The slice to wait for, if any.
  std::optional<uint32_t> worth_waiting_for(uint32_t sequence);

  const uint32_t most_in_flight_;
  const uint32_t ring_size_;
  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("multithreadedtracker");
  std::vector<uint32_t> in_flight_;
};

}  // namespace zarko
