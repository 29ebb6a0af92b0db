// Sleeping on the generation word with the kernel's futex. A waiter counts itself before it sleeps
// and the notifier bumps the generation before it looks at the count, so that either the notifier
// sees the waiter and wakes it, or the waiter's sleep sees the new generation and does not begin.

#include "runtime/rtos/condition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace zarko {
namespace {

long futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG,
                 value, timeout, nullptr, 0);
}

}  // namespace

// The futex measures a relative time-out on the monotonic clock, as the deadline is.
void rtos_condition::sleep_while_unchanged(uint32_t seen, std::optional<clock::duration> left) {
  timespec timeout{};
  if (left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*left);
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(*left - seconds).count());
  }
  // Any result will do: the caller looks at its state again in every case.
  futex(generation_, FUTEX_WAIT, seen, left ? &timeout : nullptr);
}

void rtos_condition::wake(uint32_t sleepers) { futex(generation_, FUTEX_WAKE, sleepers, nullptr); }

}  // namespace zarko
