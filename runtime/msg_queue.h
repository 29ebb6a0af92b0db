// The named queue that a manager's thread blocks on. Any thread may put; normally one gets.
//
// An event that must never be lost, or that a thread posts to itself, goes in with
// msg_queue_post: it takes its turn like any other but needs no room, so it neither waits nor
// fails. Use that only where the number of such events is bounded by our own logic, not by a peer.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/rtos/queue.h"

namespace zarko {

template <typename Message>
using sZUVO_MSG_QUEUE = sZUVO_RTOS_QUEUE<Message>;

template <typename Message>
sZUVO_MSG_QUEUE<Message> zuvo_msg_queue_create(const char* name, size_t capacity) {
  return zuvo_rtos_queue_create<Message>(name, capacity);
}

// Both puts give ZUVO_ERR_TIMEOUT if the queue stays full.
template <typename Message>
eZUVO_ERR zuvo_msg_queue_put(sZUVO_MSG_QUEUE<Message>& queue, std::type_identity_t<Message> message,
                             uint32_t timeout) {
  return zuvo_rtos_queue_put(queue, std::move(message), timeout);
}

template <typename Message>
eZUVO_ERR zuvo_msg_queue_front_put(sZUVO_MSG_QUEUE<Message>& queue,
                                   std::type_identity_t<Message> message, uint32_t timeout) {
  return zuvo_rtos_queue_front_put(queue, std::move(message), timeout);
}

template <typename Message>
void msg_queue_post(sZUVO_MSG_QUEUE<Message>& queue, std::type_identity_t<Message> message) {
  queue.put_beyond_capacity(std::move(message));
}

// The oldest message, or none if the queue stays empty.
template <typename Message>
std::optional<Message> zuvo_msg_queue_get(sZUVO_MSG_QUEUE<Message>& queue, uint32_t timeout) {
  return zuvo_rtos_queue_get(queue, timeout);
}

// The oldest message, however long it takes.
template <typename Message>
Message zuvo_msg_queue_get(sZUVO_MSG_QUEUE<Message>& queue) {
  return *zuvo_rtos_queue_get(queue, ZUVO_RTOS_WAIT_FOREVER);
}

template <typename Message>
size_t zuvo_msg_queue_num_msgs(const sZUVO_MSG_QUEUE<Message>& queue) {
  return zuvo_rtos_queue_num_msgs(queue);
}

template <typename Message>
void zuvo_msg_queue_flush(sZUVO_MSG_QUEUE<Message>& queue) {
  zuvo_rtos_queue_flush(queue);
}

}  // namespace zarko
