// Running functions on the host application's thread, the only one on which it accepts most calls.
//
// A protocol thread posts a function there and, if it needs the outcome, waits. The host thread in
// turn waits for the protocol threads when it ends a session. So that the two never wait for each
// other, a function that has not begun is withdrawn once the session is being ended, and its caller
// gets ZUVO_ERR_NOT_READY.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/status.h"

namespace zarko::plugin {

inline constexpr uint32_t host_wait_slice_ms = 5000;

// Whatever it throws, which is what the host's operations throw, is logged under its name.
struct host_function {
  const char* name;
  std::function<void()> body;
};

// Whether a call to the host is to be dropped, which is then logged under the caller's name.
bool session_is_tearing_down(const char* caller);

// Does not wait. Any thread.
void post_to_host(host_function function);

// Waits for one slice at most; the function stays posted after that.
void post_and_wait_briefly(host_function function);

// Waits until the function has run or is withdrawn, so it may refer to the caller's variables.
// After each slice the caller's line is logged, with the slice for its "%d".
eZUVO_ERR post_and_wait(host_function function, const char* retry_line);

// For an operation that is called on a protocol thread. Does nothing after close_host.
void call_host_directly(const std::function<void()>& call);

// Held by the host thread while it waits for a session to end.
class host_thread_busy {
 public:
  host_thread_busy();
  host_thread_busy(const host_thread_busy&) = delete;
  host_thread_busy& operator=(const host_thread_busy&) = delete;
  ~host_thread_busy();
};

// From here on the host is not called again, and what is still posted does nothing. Host thread.
void close_host();

}  // namespace zarko::plugin
