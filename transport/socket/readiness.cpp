// The "sock" thread. It copies the table, waits on the copy, and calls back under the table's
// mutex. Any change to the table wakes it, and what that wait found is then thrown away, so a
// callback never gets an event of a socket that once had the same number.
//
// Lock order: `mutex`, then `waiting`.
#include "transport/socket/readiness.h"

#include <algorithm>
#include <array>

#include "runtime/event_log.h"
#include "runtime/immortal.h"

namespace zarko {
namespace {

constexpr size_t max_registrations = 4;
constexpr uint32_t all_events = ZUVO_SOCK_EVENT_READ | ZUVO_SOCK_EVENT_WRITE;

// Events are levels: the pause keeps one that its callback leaves standing from spinning the
// thread.
constexpr uint32_t cycle_pause_ms = 5;

struct sZUVO_SOCK_CBACK_ENTRY {
  socket_handle socket = invalid_socket;
  uint32_t events = 0;  // 0: the entry is free
  socket_cback callback = nullptr;
  void* argument = nullptr;
  uint32_t ready = 0;  // found by the last wait and not yet called back
};

struct readiness_service {
  rtos_recursive_mutex mutex = zuvo_rtos_recursive_mutex_create();
  bool initialized = false;
  std::array<sZUVO_SOCK_CBACK_ENTRY, max_registrations> entries;
  bool changed = false;  // since the thread last copied the table

  sZUVO_RTOS_MUTEX waiting = zuvo_rtos_mutex_create("sock");  // held for the length of a wait
  socket_waker waker;
};

// Made on first use: loading the library opens no descriptor.
readiness_service& service() {
  static immortal<readiness_service> instance;
  return *instance;
}

bool is_event_mask(uint32_t events) { return events != 0 && events <= all_events; }

// Returns once the thread is out of its wait, which would keep a closed socket's port in use.
void end_wait(readiness_service& self) {
  self.changed = true;
  self.waker.wake();
  const std::scoped_lock left{self.waiting};
}

void call_back(sZUVO_SOCK_CBACK_ENTRY& entry) {
  for (const eZUVO_SOCK_EVENT event : {ZUVO_SOCK_EVENT_READ, ZUVO_SOCK_EVENT_WRITE}) {
    // Looked at afresh each time: a callback may have changed or replaced the entry.
    if (entry.ready & entry.events & event) entry.callback(entry.argument, entry.socket, event);
  }
}

// One cycle. False when it only has to be repeated with a new table.
bool poll_sockets(readiness_service& self) {
  std::unique_lock table{self.mutex};
  std::array<socket_watch, max_registrations> watches;
  for (size_t i = 0; i < max_registrations; ++i) {
    watches[i] = {self.entries[i].socket, self.entries[i].events};
  }
  self.changed = false;
  self.waker.clear();

  std::unique_lock waiting{self.waiting};
  table.unlock();
  const eZUVO_SOCK_ERR status = zuvo_sock_select(watches, ZUVO_RTOS_WAIT_FOREVER, &self.waker);
  waiting.unlock();
  table.lock();

  if (self.changed) return false;
  if (status != ZUVO_SOCK_OK) {
    ZUVO_LOG_ERROR(COMMON, status, "zuvo_sock_select() failed - %s",
                   zuvo_sock_error_string(status));
    return true;
  }
  for (size_t i = 0; i < max_registrations; ++i) self.entries[i].ready = watches[i].ready;
  for (sZUVO_SOCK_CBACK_ENTRY& entry : self.entries) call_back(entry);
  return true;
}

void sock_thread_entry() {
  for (;;) {
    if (poll_sockets(service())) zuvo_rtos_thread_sleep(cycle_pause_ms);
  }
}

}  // namespace

eZUVO_ERR zuvo_sock_init() {
  readiness_service& self = service();
  const std::scoped_lock lock{self.mutex};
  if (!self.initialized) {
    zuvo_rtos_thread_create({.name = "sock", .stack_size = 2048, .entry = sock_thread_entry});
    self.initialized = true;
  } else if (const uint32_t open = open_socket_count()) {
    ZUVO_LOG_INFO(COMMON, "SOCKET_TRACE: %s() - currently %d sockets so not calling reinit().",
                  __func__, open);
  }
  return ZUVO_SUCCESS;
}

rtos_recursive_mutex& zuvo_sock_readiness_mutex() { return service().mutex; }

eZUVO_ERR zuvo_sock_register_cback(socket_handle socket, uint32_t events, socket_cback callback,
                                   void* argument) {
  if (!is_event_mask(events) || !callback) return ZUVO_ERR_INVALID_PARAM;
  readiness_service& self = service();
  const std::scoped_lock lock{self.mutex};
  const auto entry = std::ranges::find(self.entries, 0u, &sZUVO_SOCK_CBACK_ENTRY::events);
  if (entry == self.entries.end()) {
    ZUVO_LOG_ERROR(COMMON, ZUVO_ERR_FAILURE, "zuvo_sock_register_cback failed - too many sockets!");
    return ZUVO_ERR_FAILURE;
  }
  *entry = {socket, events, callback, argument};
  end_wait(self);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_sock_unregister_cback_by_event(socket_handle socket, uint32_t events) {
  if (!is_event_mask(events)) return ZUVO_ERR_INVALID_PARAM;
  readiness_service& self = service();
  const std::scoped_lock lock{self.mutex};
  const auto in_use = [](const sZUVO_SOCK_CBACK_ENTRY& entry) { return entry.events != 0; };
  const auto entry = std::ranges::find_if(
      self.entries, [&](const auto& other) { return in_use(other) && other.socket == socket; });
  if (entry == self.entries.end()) {
    ZUVO_LOG_ERROR(COMMON, ZUVO_SUCCESS,
                   "zuvo_sock_unregister_cback_by_event failed - socket not found!");
    return ZUVO_SUCCESS;
  }

  if (events & ZUVO_SOCK_EVENT_READ) {
    ZUVO_LOG_DETAIL(COMMON, "zuvo_sock_unregister_cback_by_event removed read callback for sock %d",
                    socket);
  }
  if (events & ZUVO_SOCK_EVENT_WRITE) {
    ZUVO_LOG_DETAIL(
        COMMON, "zuvo_sock_unregister_cback_by_event removed write callback for sock %d", socket);
  }
  entry->events &= ~events;
  if (!in_use(*entry)) {
    *entry = {};
    const int left = static_cast<int>(std::ranges::count_if(self.entries, in_use));
    ZUVO_LOG_DETAIL(
        COMMON,
        "zuvo_sock_unregister_cback_by_event all callbacks removed -- one less socket to listen for from %d",
        left + 1);
    if (left == 0)
      ZUVO_LOG_DETAIL(
          COMMON, "zuvo_sock_unregister_cback_by_event: no sockets to listen for; so no polling");
  }
  end_wait(self);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_sock_unregister_cback(socket_handle socket) {
  return zuvo_sock_unregister_cback_by_event(socket, all_events);
}

}  // namespace zarko
