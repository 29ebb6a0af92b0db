// The host is handed a ticket in place of a pointer. It may then run a posted function late, or
// never, without anything dangling or leaking.
#include "plugin/host_thread.h"

#include <map>
#include <memory>

#include "mgmt/session/session_manager.h"
#include "plugin/context.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko::plugin {
namespace {

enum class progress { posted, running, done };

struct posted_call {
  host_function function;
  uintptr_t ticket = 0;
  progress state = progress::posted;
};

struct host_gate {
  // Never held while the host is called.
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("host_thread");
  std::condition_variable changed;
  std::map<uintptr_t, std::shared_ptr<posted_call>> posted;
  uintptr_t last_ticket = 0;
  uint32_t threads_in_host = 0;
  bool busy = false;
  bool closed = false;

  // The host thread will not get to this call soon.
  bool is_stuck(const posted_call& call) const {
    return call.state == progress::posted && (busy || closed);
  }
};

immortal<host_gate> gate;

template <typename Change>
void change_gate(Change change) {
  const std::scoped_lock lock{gate->mutex};
  change();
  gate->changed.notify_all();
}

std::shared_ptr<posted_call> redeem(uintptr_t ticket) {
  const std::scoped_lock lock{gate->mutex};
  auto entry = gate->posted.extract(ticket);
  if (!entry) return nullptr;
  entry.mapped()->state = progress::running;
  return std::move(entry.mapped());
}

void run_posted(sZUVO_RMQ_PLUGIN_CTXT*, void* argument) {
  const std::shared_ptr<posted_call> call = redeem(reinterpret_cast<uintptr_t>(argument));
  if (!call) return;
  try {
    call->function.body();
  } catch (...) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE, "%s threw an exception!", call->function.name);
  }
  change_gate([&] { call->state = progress::done; });
}

std::shared_ptr<posted_call> post(host_function function) {
  auto call = std::make_shared<posted_call>(std::move(function));
  {
    const std::scoped_lock lock{gate->mutex};
    if (gate->closed) return call;
    call->ticket = ++gate->last_ticket;
    gate->posted.emplace(call->ticket, call);
  }
  call_host_directly([&] {
    // The host hands the ticket back as its opaque pointer; it is never dereferenced.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    context.host.post(context.host.context, reinterpret_cast<void*>(call->ticket), run_posted);
  });
  return call;
}

// Whether there is no more reason to wait.
bool wait_one_slice(std::unique_lock<sZUVO_RTOS_MUTEX>& lock, const posted_call& call) {
  return timed_wait(gate->changed, lock, host_wait_slice_ms,
                    [&] { return call.state == progress::done || gate->is_stuck(call); });
}

}  // namespace

bool session_is_tearing_down(const char* caller) {
  if (context.running && !zuvo_mgmt_sess_in_teardown()) return false;
  ZUVO_LOG_DETAIL(CLIENT, "%s: call ignored - session is tearing down", caller);
  return true;
}

void post_to_host(host_function function) { post(std::move(function)); }

void post_and_wait_briefly(host_function function) {
  const std::shared_ptr<posted_call> call = post(std::move(function));
  std::unique_lock lock{gate->mutex};
  wait_one_slice(lock, *call);
}

eZUVO_ERR post_and_wait(host_function function, const char* retry_line) {
  const std::shared_ptr<posted_call> call = post(std::move(function));
  std::unique_lock lock{gate->mutex};
  while (!wait_one_slice(lock, *call)) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_TIMEOUT, retry_line, host_wait_slice_ms);
    if (call->state == progress::posted && zuvo_mgmt_sess_in_teardown()) break;
  }
  if (call->state == progress::done) return ZUVO_SUCCESS;
  gate->posted.erase(call->ticket);
  return ZUVO_ERR_NOT_READY;
}

void call_host_directly(const std::function<void()>& call) {
  {
    const std::scoped_lock lock{gate->mutex};
    if (gate->closed) return;
    ++gate->threads_in_host;
  }
  call();
  change_gate([] { --gate->threads_in_host; });
}

host_thread_busy::host_thread_busy() {
  change_gate([] { gate->busy = true; });
}

host_thread_busy::~host_thread_busy() {
  change_gate([] { gate->busy = false; });
}

void close_host() {
  std::unique_lock lock{gate->mutex};
  gate->closed = true;
  gate->posted.clear();
  gate->changed.notify_all();
  // Bounded, in case the host makes its own operations wait for Exit.
  timed_wait(gate->changed, lock, host_wait_slice_ms, [] { return gate->threads_in_host == 0; });
}

}  // namespace zarko::plugin
