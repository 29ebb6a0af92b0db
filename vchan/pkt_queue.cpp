// The bounded packet queue. Blocks are taken from a free list made at creation, so nothing is
// allocated per packet; the ring holds the queued packets in order, each naming its block.
#include "vchan/pkt_queue.h"

#include <algorithm>
#include <chrono>

#include "runtime/fatal.h"
#include "runtime/rtos.h"

namespace zarko {

sZUVO_PKT_QUEUE::sZUVO_PKT_QUEUE(const char* name, uint32_t header_room, uint32_t max_size,
                                 uint32_t max_packets)
    : name_{name},
      header_room_{header_room},
      max_size_{max_size},
      max_packets_{max_packets},
      ring_(max_packets),
      storage_(size_t{max_packets + 1} * (header_room + max_size)) {
  ZUVO_ASSERT(max_packets > 0);
  free_blocks_.reserve(max_packets + 1);
  for (uint32_t block = max_packets + 1; block-- > 0;) free_blocks_.push_back(block);
}

byte_span sZUVO_PKT_QUEUE::block_at(uint32_t block) {
  const size_t size = header_room_ + max_size_;
  return byte_span{storage_}.subspan(block * size, size);
}

void sZUVO_PKT_QUEUE::release_block(uint32_t block) { free_blocks_.push_back(block); }

// Whether ready() came to hold. Otherwise `status` says why not: the time-out, or a flush.
bool sZUVO_PKT_QUEUE::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                               uint32_t timeout, const auto& ready, eZUVO_ERR& status) {
  const uint32_t abort_bit =
      &changed == &space_ ? ZUVO_PKT_QUEUE_EVENT_ABORT_PUT : ZUVO_PKT_QUEUE_EVENT_ABORT_GET;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{timeout};
  while (!ready()) {
    if (timeout == ZUVO_RTOS_NO_WAIT) {
      status = ZUVO_ERR_TIMEOUT;
      return false;
    }
    if (events_ & abort_bit) {
      status = ZUVO_ERR_ABORT;
      return false;
    }
    if (timeout == ZUVO_RTOS_WAIT_FOREVER) {
      changed.wait(lock);
    } else if (changed.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
      status = (events_ & abort_bit) ? ZUVO_ERR_ABORT : ZUVO_ERR_TIMEOUT;
      return false;
    }
  }
  return true;
}

eZUVO_ERR sZUVO_PKT_QUEUE::put(byte_view data, uint32_t timeout, uint32_t* count, uint32_t* bytes,
                               bool keep_locked) {
  if (data.size() > max_size_) return ZUVO_ERR_NO_MEMORY;
  std::unique_lock lock{mutex_};
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (!wait_for(
          lock, space_, timeout, [this] { return count_ < max_packets_; }, status)) {
    return status;
  }
  ZUVO_ASSERT(!free_blocks_.empty() && !ring_[write_index_].block);
  const uint32_t block = free_blocks_.back();
  free_blocks_.pop_back();
  std::ranges::copy(data, block_at(block).subspan(header_room_).begin());
  ring_[write_index_] = {block, static_cast<uint32_t>(data.size())};
  write_index_ = (write_index_ + 1) % max_packets_;
  ++count_;
  bytes_ += static_cast<uint32_t>(data.size());
  if (count) *count = count_;
  if (bytes) *bytes = bytes_;
  if (count_ == 1) data_.notify_all();
  if (keep_locked) lock.release();
  return ZUVO_SUCCESS;
}

void sZUVO_PKT_QUEUE::remove_head() {
  entry& head = ring_[read_index_];
  ZUVO_ASSERT(head.block.has_value());
  release_block(*head.block);
  bytes_ -= head.length;
  head = {};
  read_index_ = (read_index_ + 1) % max_packets_;
  if (count_-- == max_packets_) space_.notify_all();
}

eZUVO_ERR sZUVO_PKT_QUEUE::get(byte_span destination, uint32_t timeout, uint32_t& length) {
  std::unique_lock lock{mutex_};
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (!wait_for(
          lock, data_, timeout, [this] { return count_ > 0 && !head_held_; }, status)) {
    return status;
  }
  const entry& head = ring_[read_index_];
  length = head.length;
  if (size_t{head.length} + header_room_ > destination.size()) return ZUVO_ERR_NO_MEMORY;
  const byte_span block = block_at(*head.block).subspan(header_room_, head.length);
  std::ranges::copy(block, destination.subspan(header_room_).begin());
  remove_head();
  return ZUVO_SUCCESS;
}

eZUVO_ERR sZUVO_PKT_QUEUE::get_no_copy(uint32_t timeout, byte_span& block, uint32_t& length) {
  std::unique_lock lock{mutex_};
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (!wait_for(
          lock, data_, timeout, [this] { return count_ > 0 && !head_held_; }, status)) {
    return status;
  }
  const entry& head = ring_[read_index_];
  head_held_ = true;
  length = head.length;
  block = block_at(*head.block).first(header_room_ + head.length);
  return ZUVO_SUCCESS;
}

eZUVO_ERR sZUVO_PKT_QUEUE::get_no_copy_done(uint32_t* remaining) {
  const std::scoped_lock lock{mutex_};
  if (!head_held_) return ZUVO_ERR_NOT_READY;
  head_held_ = false;
  if (orphan_) {
    // A flush came meanwhile and took the packet out of the ring already.
    release_block(*std::exchange(orphan_, std::nullopt));
  } else {
    remove_head();
  }
  if (remaining) *remaining = count_;
  if (count_ > 0) data_.notify_all();
  return ZUVO_SUCCESS;
}

uint32_t sZUVO_PKT_QUEUE::num_pkts() {
  const std::scoped_lock lock{mutex_};
  return count_;
}

uint32_t sZUVO_PKT_QUEUE::num_bytes() {
  const std::scoped_lock lock{mutex_};
  return bytes_;
}

uint32_t sZUVO_PKT_QUEUE::num_space_remaining() {
  const std::scoped_lock lock{mutex_};
  return max_packets_ - count_;
}

pkt_queue_info sZUVO_PKT_QUEUE::get_info() {
  const std::scoped_lock lock{mutex_};
  return {count_, bytes_, max_packets_ - count_, header_room_};
}

uint32_t sZUVO_PKT_QUEUE::pause() {
  mutex_.lock();
  return count_;
}

void sZUVO_PKT_QUEUE::resume() { mutex_.unlock(); }

void sZUVO_PKT_QUEUE::flush() {
  const std::scoped_lock lock{mutex_};
  for (uint32_t age = 0; age < count_; ++age) {
    entry& queued = ring_[(read_index_ + age) % max_packets_];
    if (age == 0 && head_held_ && !orphan_) {
      orphan_ = queued.block;
    } else {
      release_block(*queued.block);
    }
    queued = {};
  }
  read_index_ = write_index_ = count_ = bytes_ = 0;
  events_ |= ZUVO_PKT_QUEUE_EVENT_ABORT_PUT | ZUVO_PKT_QUEUE_EVENT_ABORT_GET;
  space_.notify_all();
  data_.notify_all();
}

void sZUVO_PKT_QUEUE::flush_reset() {
  const std::scoped_lock lock{mutex_};
  events_ = 0;
}

}  // namespace zarko
