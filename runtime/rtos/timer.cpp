// The monotonic clock, the timer thread and the time monitor.
//
// Deadlines are kept on the monotonic clock alone, so setting the system time neither fires a timer
// early nor leaves it waiting; the monitor only reports such a change. The timer-list mutex guards
// the list and every timer, and is held while a callback runs.

#include "runtime/rtos/timer.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos/clock.h"
#include "runtime/rtos/sync.h"
#include "runtime/rtos/thread.h"

namespace zarko {

using namespace std::chrono;

struct sZUVO_RTOS_TIMER {
  sZUVO_RTOS_TIMER_PARAMS params;
  std::optional<nanoseconds> deadline;  // none while inactive
  uint32_t remaining_ms = 0;            // kept while inactive
};

namespace {

constexpr milliseconds shortest_catch_up{8};
constexpr milliseconds monitor_period{200};
constexpr milliseconds largest_step_forward{400};
constexpr milliseconds largest_step_back{200};

struct timer_list {
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("timer list");
  std::condition_variable changed;
  std::vector<sZUVO_RTOS_TIMER*> timers;
  nanoseconds next_wake_up = nanoseconds::max();
  std::once_flag started;
};

immortal<timer_list> list;
std::atomic<int64_t> advanced_ms = 0;

nanoseconds now() {
  return platform::monotonic_time() + milliseconds{advanced_ms.load(std::memory_order_relaxed)};
}

int whole_seconds(nanoseconds time) { return static_cast<int>(time / 1s); }
int fraction_ns(nanoseconds time) { return static_cast<int>((time % 1s).count()); }

uint32_t ms_until(nanoseconds deadline) {
  return static_cast<uint32_t>(ceil<milliseconds>(std::max(deadline - now(), 0ns)).count());
}

// The transport re-arms its timers for every packet, nearly always to a later time: the thread is
// woken only if it would otherwise sleep past this one.
void arm(sZUVO_RTOS_TIMER& timer, uint32_t ms) {
  timer.deadline = now() + milliseconds{ms};
  if (*timer.deadline < list->next_wake_up) list->changed.notify_one();
}

// A periodic timer makes up for being late, but never with a burst.
void expire(sZUVO_RTOS_TIMER& timer, nanoseconds time) {
  const nanoseconds period = milliseconds{timer.params.reschedule_ms};
  if (period == 0ns) {
    timer.deadline.reset();
    timer.remaining_ms = 0;
  } else {
    const nanoseconds late = time - *timer.deadline;
    timer.deadline =
        time + std::min(std::max<nanoseconds>(period - late, shortest_catch_up), period);
  }
  timer.params.callback();
}

[[noreturn]] void timer_thread_entry() {
  std::unique_lock lock{list->mutex};
  for (;;) {
    const nanoseconds time = now();
    list->next_wake_up = nanoseconds::max();
    for (sZUVO_RTOS_TIMER* timer : list->timers) {
      if (timer->deadline && *timer->deadline <= time) expire(*timer, time);
      if (timer->deadline) list->next_wake_up = std::min(list->next_wake_up, *timer->deadline);
    }
    if (list->next_wake_up == nanoseconds::max()) {
      list->changed.wait(lock);
    } else {
      list->changed.wait_for(lock, list->next_wake_up - now());
    }
  }
}

void report_time_change(nanoseconds previous, nanoseconds current) {
  ZUVO_LOG_DETAIL(RTOS, "time_monitor_thread_entry: System time has changed (%d.%09d %d.%09d)",
                  whole_seconds(previous), fraction_ns(previous), whole_seconds(current),
                  fraction_ns(current));
  const std::scoped_lock lock{list->mutex};
  for (const sZUVO_RTOS_TIMER* timer : list->timers) {
    if (!timer->deadline) continue;
    ZUVO_LOG_DETAIL(
        RTOS,
        current < previous ? "System time moved back.  Rescheduling timer, %d ticks, %d current"
                           : "System time moved forward.  Rescheduling timer, %d ticks, %d current",
        static_cast<int>(ms_until(*timer->deadline)), static_cast<int>(zuvo_rtos_clock_get_ms()));
  }
}

[[noreturn]] void time_monitor_thread_entry() {
  nanoseconds previous = platform::wall_time();
  ZUVO_LOG_DETAIL(RTOS, "time_monitor_thread_entry: starting timespec %d.%09d.",
                  whole_seconds(previous), fraction_ns(previous));
  for (;;) {
    zuvo_rtos_thread_sleep(monitor_period.count());
    const nanoseconds current = platform::wall_time();
    if (current - previous > largest_step_forward || previous - current > largest_step_back) {
      report_time_change(previous, current);
    }
    previous = current;
  }
}

void start_threads() {
  start_service_thread({.name = "rtos_timer", .priority = 0, .entry = timer_thread_entry});
  start_service_thread({.name = "time_monitor", .priority = 0, .entry = time_monitor_thread_entry});
}

}  // namespace

uint64_t zuvo_query_performance_counter() { return static_cast<uint64_t>(now().count()); }

void rtos_clock_advance(uint32_t ms) {
  const std::scoped_lock lock{list->mutex};
  advanced_ms += ms;
  list->changed.notify_one();
}

rtos_timer_ptr zuvo_rtos_timer_create(sZUVO_RTOS_TIMER_PARAMS params) {
  ZUVO_ASSERT(params.callback);
  std::call_once(list->started, start_threads);
  rtos_timer_ptr timer{new sZUVO_RTOS_TIMER{std::move(params)}};
  timer->remaining_ms = timer->params.initial_ms;

  const std::scoped_lock lock{list->mutex};
  list->timers.insert(list->timers.begin(), timer.get());
  if (timer->params.auto_activate) {
    arm(*timer, timer->params.initial_ms);
    ZUVO_LOG_DETAIL(
        RTOS, "zuvo_rtos_timer_create: creating auto activate timer: %s timespec %d.%09d.",
        timer->params.name.c_str(), whole_seconds(*timer->deadline), fraction_ns(*timer->deadline));
  }
  return timer;
}

void zuvo_rtos_timer_delete(sZUVO_RTOS_TIMER* timer) {
  const std::unique_ptr<sZUVO_RTOS_TIMER> owned{timer};
  const std::scoped_lock lock{list->mutex};
  ZUVO_ASSERT(std::erase(list->timers, timer) == 1);
}

void zuvo_rtos_timer_activate(sZUVO_RTOS_TIMER& timer) {
  const std::scoped_lock lock{list->mutex};
  if (!timer.deadline)
    arm(timer, timer.remaining_ms != 0 ? timer.remaining_ms : timer.params.initial_ms);
}

void zuvo_rtos_timer_restart(sZUVO_RTOS_TIMER& timer, uint32_t ms) {
  const std::scoped_lock lock{list->mutex};
  timer.params.initial_ms = ms;
  arm(timer, ms);
}

void zuvo_rtos_timer_deactivate(sZUVO_RTOS_TIMER& timer) {
  const std::scoped_lock lock{list->mutex};
  if (!timer.deadline) return;
  const uint32_t left = ms_until(*timer.deadline);
  timer.remaining_ms = left != 0 ? left : timer.params.reschedule_ms;
  timer.deadline.reset();
}

rtos_timer_info zuvo_rtos_timer_get_info(const sZUVO_RTOS_TIMER& timer) {
  const std::scoped_lock lock{list->mutex};
  return {timer.deadline.has_value(),
          timer.deadline ? ms_until(*timer.deadline) : timer.remaining_ms,
          timer.params.reschedule_ms};
}

void zuvo_rtos_timer_change(sZUVO_RTOS_TIMER& timer, uint32_t initial_ms, uint32_t reschedule_ms) {
  const std::scoped_lock lock{list->mutex};
  ZUVO_ASSERT(!timer.deadline);
  timer.params.initial_ms = timer.remaining_ms = initial_ms;
  timer.params.reschedule_ms = reschedule_ms;
}

}  // namespace zarko
