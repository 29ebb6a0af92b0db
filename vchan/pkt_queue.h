// The bounded packet queue behind every virtual-channel queue: each channel's transmit and receive
// queues, reliable and unreliable, and each session's queue of control APDUs.
//
// Packets are copied in. A reader copies the head out, or reads it in place and then says it is
// done; a sender uses the room reserved in front of each packet to write a protocol header without
// a copy. Writers wait while the queue is full and readers while it is empty, each with a time-out.
//
// A flush empties the queue and aborts every waiter: the abort marks stay set until
// zuvo_pkt_queue_flush_reset, so a writer that finds the queue full or a reader that finds it empty
// meanwhile gives up at once instead of waiting. A reader that holds the head in place keeps it
// through a flush: its block is released only by its own done call.
//
// Any number of threads may use a queue. One mutex guards it; waits release it. Pause and the
// keep-locked put hand the locked queue to the caller, who ends it with resume, so that a change of
// the queue and a related action are one step for every other user.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// Which waiters a flush has aborted, as the queue's event bits name them.
enum eZUVO_PKT_QUEUE_EVENT : uint32_t {
  ZUVO_PKT_QUEUE_EVENT_SPACE = 0x1,
  ZUVO_PKT_QUEUE_EVENT_DATA = 0x2,
  ZUVO_PKT_QUEUE_EVENT_ABORT_PUT = 0x4,
  ZUVO_PKT_QUEUE_EVENT_ABORT_GET = 0x8,
};

struct pkt_queue_info {
  uint32_t packets;
  uint32_t bytes;
  uint32_t space;
  uint32_t header_room;
};

class sZUVO_PKT_QUEUE {
 public:
  sZUVO_PKT_QUEUE(const char* name, uint32_t header_room, uint32_t max_size, uint32_t max_packets);
  sZUVO_PKT_QUEUE(const sZUVO_PKT_QUEUE&) = delete;
  sZUVO_PKT_QUEUE& operator=(const sZUVO_PKT_QUEUE&) = delete;

  // ZUVO_ERR_NO_MEMORY above the largest packet, ZUVO_ERR_TIMEOUT when the queue stays full,
  // ZUVO_ERR_ABORT after a flush. `count` and `bytes` are the totals after the put. With
  // keep_locked a successful put returns with the queue locked, for resume.
  eZUVO_ERR put(byte_view data, uint32_t timeout, uint32_t* count = nullptr,
                uint32_t* bytes = nullptr, bool keep_locked = false);

  // Copies the head to `destination` at the header-room offset and removes it. When length plus
  // header room does not fit, ZUVO_ERR_NO_MEMORY with the length written, and the head stays.
  eZUVO_ERR get(byte_span destination, uint32_t timeout, uint32_t& length);

  // The head's block (header room, then the packet) and the packet's length; the head stays until
  // get_no_copy_done. One reader holds the head at a time; another waits as for an empty queue.
  eZUVO_ERR get_no_copy(uint32_t timeout, byte_span& block, uint32_t& length);
  eZUVO_ERR get_no_copy_done(uint32_t* remaining = nullptr);

  uint32_t num_pkts();
  uint32_t num_bytes();
  uint32_t num_space_remaining();
  pkt_queue_info get_info();

  // Locks the queue and gives its count; resume unlocks it.
  uint32_t pause();
  void resume();

  void flush();
  void flush_reset();

  const char* name() const { return name_; }
  uint32_t header_room() const { return header_room_; }

 private:
  struct entry {
    std::optional<uint32_t> block;
    uint32_t length = 0;
  };

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                uint32_t timeout, const auto& ready, eZUVO_ERR& status);
  byte_span block_at(uint32_t block);
  void remove_head();
  void release_block(uint32_t block);

  const char* name_;
  const uint32_t header_room_;
  const uint32_t max_size_;
  const uint32_t max_packets_;

  std::mutex mutex_;
  std::condition_variable space_;
  std::condition_variable data_;
  uint32_t events_ = 0;  // only the two abort bits are kept

  std::vector<entry> ring_;
  uint32_t write_index_ = 0;
  uint32_t read_index_ = 0;
  uint32_t count_ = 0;
  uint32_t bytes_ = 0;

  // One block more than the ring holds, for a head that a reader keeps through a flush.
  std::vector<uint8_t> storage_;
  std::vector<uint32_t> free_blocks_;
  bool head_held_ = false;
  std::optional<uint32_t> orphan_;  // the held block that a flush took out of the ring
};

using pkt_queue_ptr = std::unique_ptr<sZUVO_PKT_QUEUE>;

inline pkt_queue_ptr zuvo_pkt_queue_create(const char* name, uint32_t header_room,
                                           uint32_t max_size, uint32_t max_packets) {
  return std::make_unique<sZUVO_PKT_QUEUE>(name, header_room, max_size, max_packets);
}

// The operations under the names by which the rest of the system calls them.
inline eZUVO_ERR zuvo_pkt_queue_put(sZUVO_PKT_QUEUE& queue, byte_view data, uint32_t timeout,
                                    uint32_t* count = nullptr, uint32_t* bytes = nullptr,
                                    bool keep_locked = false) {
  return queue.put(data, timeout, count, bytes, keep_locked);
}
inline eZUVO_ERR zuvo_pkt_queue_get(sZUVO_PKT_QUEUE& queue, byte_span destination, uint32_t timeout,
                                    uint32_t& length) {
  return queue.get(destination, timeout, length);
}
inline eZUVO_ERR zuvo_pkt_queue_get_no_copy(sZUVO_PKT_QUEUE& queue, uint32_t timeout,
                                            byte_span& block, uint32_t& length) {
  return queue.get_no_copy(timeout, block, length);
}
inline eZUVO_ERR zuvo_pkt_queue_get_no_copy_done(sZUVO_PKT_QUEUE& queue,
                                                 uint32_t* remaining = nullptr) {
  return queue.get_no_copy_done(remaining);
}
inline uint32_t zuvo_pkt_queue_num_pkts(sZUVO_PKT_QUEUE& queue) { return queue.num_pkts(); }
inline uint32_t zuvo_pkt_queue_num_bytes(sZUVO_PKT_QUEUE& queue) { return queue.num_bytes(); }
inline uint32_t zuvo_pkt_queue_num_space_remaining(sZUVO_PKT_QUEUE& queue) {
  return queue.num_space_remaining();
}
inline pkt_queue_info zuvo_pkt_queue_get_info(sZUVO_PKT_QUEUE& queue) { return queue.get_info(); }
inline uint32_t zuvo_pkt_queue_pause(sZUVO_PKT_QUEUE& queue) { return queue.pause(); }
inline void zuvo_pkt_queue_resume(sZUVO_PKT_QUEUE& queue) { queue.resume(); }
inline void zuvo_pkt_queue_flush(sZUVO_PKT_QUEUE& queue) { queue.flush(); }
inline void zuvo_pkt_queue_flush_reset(sZUVO_PKT_QUEUE& queue) { queue.flush_reset(); }

}  // namespace zarko
