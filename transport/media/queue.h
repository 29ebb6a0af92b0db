// The queue of packets that each media channel has in each direction: a bounded ring, for any
// number of threads. A writer waits while it is full; a reader never waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/desc.h"
#include "runtime/rtos.h"

namespace zarko {

struct sZUVO_ZARKO_DATA_QUEUE {
  std::vector<desc_ptr> ring;
  sZUVO_RTOS_EVENT* event = nullptr;  // gets event_bits whenever the queue stops being empty
  uint32_t event_bits = 0;

  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("zarko_queue_mutex");
  std::condition_variable has_room;
  uint32_t read_index = 0;
  std::atomic<uint32_t> used = 0;  // changed under the mutex, read without it
  bool accepting = true;
};

inline sZUVO_ZARKO_DATA_QUEUE zuvo_mgmt_zarko_data_queue_create(uint32_t size,
                                                                sZUVO_RTOS_EVENT* event = nullptr,
                                                                uint32_t event_bits = 0) {
  return {std::vector<desc_ptr>(size), event, event_bits};
}

// Waits for room. Both ZUVO_SUCCESS and ZUVO_ERR_NO_BUFFER mean that the packet is queued; the
// second says that the queue was empty. ZUVO_ERR_NOT_READY: it does not accept, and the packet is
// dropped.
eZUVO_ERR zuvo_mgmt_zarko_data_queue_put(sZUVO_ZARKO_DATA_QUEUE& queue, desc_ptr packet);

// The oldest packet, or none.
desc_ptr zuvo_mgmt_zarko_data_queue_get(sZUVO_ZARKO_DATA_QUEUE& queue);

// The length of the oldest packet, which stays queued.
std::optional<size_t> zuvo_mgmt_zarko_data_queue_peek(sZUVO_ZARKO_DATA_QUEUE& queue);

inline uint32_t zuvo_mgmt_zarko_data_queue_used(const sZUVO_ZARKO_DATA_QUEUE& queue) {
  return queue.used;
}

inline uint32_t zuvo_mgmt_zarko_data_queue_free(const sZUVO_ZARKO_DATA_QUEUE& queue) {
  return static_cast<uint32_t>(queue.ring.size()) - queue.used;
}

// A queue that stops accepting releases the writers that wait for it. It keeps what it holds.
void set_queue_accepting(sZUVO_ZARKO_DATA_QUEUE& queue, bool accepting);
bool is_queue_accepting(sZUVO_ZARKO_DATA_QUEUE& queue);

// Frees every packet and says how many there were, unless the queue is accepting again by now.
uint32_t purge_closed_queue(sZUVO_ZARKO_DATA_QUEUE& queue);

}  // namespace zarko
