// A bounded queue of messages of one type, for any number of threads. Its ring is allocated at
// creation, and messages are moved in and out.
//
// A queue lives as long as the threads that use it (each is made at start-up), so a waiter is
// woken after the lock is let go: woken under it, the waiter would run straight into the lock and
// sleep once more until the poster lets go. The condition is a parameter only so that a benchmark
// can set the queue beside the same one on std::condition_variable.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/rtos/sync.h"

namespace zarko {

template <typename Message, typename Condition = rtos_condition>
class sZUVO_RTOS_QUEUE {
 public:
  enum class end { back, front };

  sZUVO_RTOS_QUEUE(const char* name, size_t capacity)
      : name_(name), capacity_(capacity), ring_(capacity) {}

  // A message that finds no room is destroyed.
  eZUVO_ERR put(Message message, end where, uint32_t timeout) {
    std::unique_lock lock{mutex_};
    if (!timed_wait(not_full_, lock, timeout, [this] { return count_ < capacity_; })) {
      return ZUVO_ERR_TIMEOUT;
    }
    insert(std::move(message), where);
    lock.unlock();
    not_empty_.notify_one();
    return ZUVO_SUCCESS;
  }

  void put_beyond_capacity(Message message, end where = end::back) {
    {
      const std::scoped_lock lock{mutex_};
      if (count_ == ring_.size()) grow();
      insert(std::move(message), where);
    }
    not_empty_.notify_one();
  }

  std::optional<Message> get(uint32_t timeout) {
    std::unique_lock lock{mutex_};
    if (!timed_wait(not_empty_, lock, timeout, [this] { return count_ > 0; })) return std::nullopt;
    std::optional<Message> message{std::move(*ring_[oldest_])};
    drop_oldest();
    lock.unlock();
    not_full_.notify_one();
    return message;
  }

  void flush() {
    {
      const std::scoped_lock lock{mutex_};
      while (count_ > 0) drop_oldest();
    }
    not_full_.notify_all();
  }

  size_t size() const {
    const std::scoped_lock lock{mutex_};
    return count_;
  }

  const char* name() const { return name_; }

 private:
  size_t slot(size_t age) const { return (oldest_ + age) % ring_.size(); }

  void insert(Message&& message, end where) {
    if (where == end::front) oldest_ = slot(ring_.size() - 1);
    ring_[slot(where == end::front ? 0 : count_)].emplace(std::move(message));
    ++count_;
  }

  void grow() {
    std::vector<std::optional<Message>> larger(2 * ring_.size());
    for (size_t age = 0; age < count_; ++age) larger[age].emplace(std::move(*ring_[slot(age)]));
    ring_.swap(larger);
    oldest_ = 0;
  }

  void drop_oldest() {
    ring_[oldest_].reset();
    oldest_ = slot(1);
    --count_;
  }

  const char* name_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  Condition not_empty_;
  Condition not_full_;
  std::vector<std::optional<Message>> ring_;
  size_t oldest_ = 0;
  size_t count_ = 0;
};

template <typename Message>
sZUVO_RTOS_QUEUE<Message> zuvo_rtos_queue_create(const char* name, size_t capacity) {
  return {name, capacity};
}

// Both puts give ZUVO_ERR_TIMEOUT if the queue stays full.
template <typename Message>
eZUVO_ERR zuvo_rtos_queue_put(sZUVO_RTOS_QUEUE<Message>& queue,
                              std::type_identity_t<Message> message, uint32_t timeout) {
  return queue.put(std::move(message), sZUVO_RTOS_QUEUE<Message>::end::back, timeout);
}

template <typename Message>
eZUVO_ERR zuvo_rtos_queue_front_put(sZUVO_RTOS_QUEUE<Message>& queue,
                                    std::type_identity_t<Message> message, uint32_t timeout) {
  return queue.put(std::move(message), sZUVO_RTOS_QUEUE<Message>::end::front, timeout);
}

// The oldest message, or none if the queue stays empty.
template <typename Message>
std::optional<Message> zuvo_rtos_queue_get(sZUVO_RTOS_QUEUE<Message>& queue, uint32_t timeout) {
  return queue.get(timeout);
}

template <typename Message>
void zuvo_rtos_queue_flush(sZUVO_RTOS_QUEUE<Message>& queue) {
  queue.flush();
}

template <typename Message>
size_t zuvo_rtos_queue_num_msgs(const sZUVO_RTOS_QUEUE<Message>& queue) {
  return queue.size();
}

}  // namespace zarko
