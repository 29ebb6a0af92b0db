// Sleeping on the condition's word with the kernel's futex, and waking its sleepers: the reasoning
// is at the top of runtime/rtos/condition.h.

#include "runtime/rtos/condition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <limits>

namespace zarko {
namespace {

constexpr auto every_sleeper = static_cast<uint32_t>(std::numeric_limits<int>::max());

// Read where the hooks are called; they are set only while no condition is in use.
std::atomic<void (*)()> before_sleep_hook = nullptr;
std::atomic<void (*)()> between_steps_hook = nullptr;

void call(const std::atomic<void (*)()>& hook) {
  if (void (*const set)() = hook.load(std::memory_order_relaxed)) set();
}

long futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG,
                 value, timeout, nullptr, 0);
}

}  // namespace

void rtos_condition::set_race_hooks(race_hooks hooks) {
  before_sleep_hook = hooks.before_sleep;
  between_steps_hook = hooks.between_steps;
}

// The futex measures a relative time-out on the monotonic clock, as the deadline is.
void rtos_condition::sleep_while_unchanged(uint32_t seen, std::optional<clock::duration> left) {
  timespec timeout{};
  if (left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*left);
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(*left - seconds).count());
  }
  call(before_sleep_hook);
  // Any result will do: the caller looks at its state again in every case.
  futex(word_, FUTEX_WAIT, seen, left ? &timeout : nullptr);
}

// With the bit set, adding one clears it and carries into the generation.
void rtos_condition::wake_sleepers(uint32_t seen) {
  while (!word_.compare_exchange_weak(seen, seen + 1)) {
    if ((seen & sleeping) == 0) return;  // another notifier has taken them, and wakes them
  }
  call(between_steps_hook);
  futex(word_, FUTEX_WAKE, every_sleeper, nullptr);
}

}  // namespace zarko
