// The trace route's thread and its callbacks; the tracing is in tracert_util.cpp.
#include "mgmt/trace_route.h"

#include <atomic>
#include <string>
#include <vector>

#include "mgmt/tracert_util.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "transport/socket/address.h"

namespace zarko {
namespace {

constexpr size_t max_callbacks = 16;
constexpr uint32_t trace_wanted = 0x1;

struct registration {
  trace_route_cback callback;
  void* context;
};

struct trace_route_manager {
  std::atomic<bool> initialized{false};
  sZUVO_RTOS_EVENT event = zuvo_rtos_event_create("trace_route_event_flag");
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("trace_route");
  std::vector<registration> registrations;  // under the mutex
};

immortal<trace_route_manager> manager;

// In any other IP mode the public functions return success and do nothing, so a caller sees no
// error, but no callback comes either.
bool applies() { return zuvo_ip_mode == ip_mode::ipv4; }

trace_route_outcome trace_to_peer() {
  const std::string address = zuvo_pri_ctxt_get(0)->peer_address;
  if (zuvo_sock_inet_addr(address) == invalid_inet_addr)
    return trace_route_outcome::invalid_address;
  // The hops are dropped on return; the callbacks get the outcome alone.
  std::vector<trace_route_hop> hops;
  return cZUVO_TRACERT_UTIL::trace_route_by_ip(address, hops, {}) == ZUVO_SUCCESS
             ? trace_route_outcome::completed
             : trace_route_outcome::failed;
}

// Gives a copy, so that the callbacks run without the mutex: one of them may register another,
// which is then called from the next trace on.
std::vector<registration> registrations() {
  const std::scoped_lock lock{manager->mutex};
  return manager->registrations;
}

[[noreturn]] void thread_entry() {
  for (;;) {
    event_take(manager->event, trace_wanted);
    const trace_route_outcome outcome = trace_to_peer();
    // Starts made during the trace are answered by its outcome; one made later, while the
    // callbacks run, leaves the flag set and brings another trace.
    event_take(manager->event, trace_wanted, ZUVO_RTOS_NO_WAIT);  // triggers that came meanwhile
    for (const auto& [callback, context] : registrations()) callback(context, outcome);
  }
}

}  // namespace

eZUVO_ERR zuvo_mgmt_trace_route_init() {
  if (!applies()) return ZUVO_SUCCESS;
  if (manager->initialized.exchange(true)) return ZUVO_ERR_NOT_READY;
  zuvo_rtos_thread_create(
      {.name = "mgmt_trace_route_thread", .stack_size = 2048, .entry = thread_entry});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_trace_route_register_cback(trace_route_cback callback, void* context) {
  if (!applies()) return ZUVO_SUCCESS;
  if (!manager->initialized) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{manager->mutex};
  // The same pair registered twice takes two places and is called twice. Nothing here removes a
  // registration, so the context has to stay valid for as long as the thread may trace.
  if (manager->registrations.size() == max_callbacks) return ZUVO_ERR_NO_ROOM;
  manager->registrations.push_back({callback, context});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_trace_route_start() {
  if (!applies()) return ZUVO_SUCCESS;
  if (!manager->initialized) return ZUVO_ERR_NOT_READY;
  // Only sets a flag for the thread and does not wait for the trace; several starts before the
  // thread wakes make one trace.
  zuvo_rtos_event_set(manager->event, trace_wanted);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
