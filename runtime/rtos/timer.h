// Millisecond timers, served by one thread that the first timer starts.
//
// Callbacks run on that thread under the timer-list lock. So a callback only sets event bits or
// posts a message, and never calls a timer operation; and once deactivate or delete has returned,
// the callback is not running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zarko {

struct sZUVO_RTOS_TIMER;

struct sZUVO_RTOS_TIMER_PARAMS {
  std::string name;
  std::function<void()> callback;
  uint32_t initial_ms = 0;
  uint32_t reschedule_ms = 0;  // 0: one-shot
  bool auto_activate = false;
};

struct rtos_timer_info {
  bool active;
  uint32_t remaining_ms;
  uint32_t reschedule_ms;
};

void zuvo_rtos_timer_delete(sZUVO_RTOS_TIMER* timer);

struct rtos_timer_deleter {
  void operator()(sZUVO_RTOS_TIMER* timer) const { zuvo_rtos_timer_delete(timer); }
};
using rtos_timer_ptr = std::unique_ptr<sZUVO_RTOS_TIMER, rtos_timer_deleter>;

rtos_timer_ptr zuvo_rtos_timer_create(sZUVO_RTOS_TIMER_PARAMS params);

// Arms an inactive timer with the time it had left, else its initial time.
void zuvo_rtos_timer_activate(sZUVO_RTOS_TIMER& timer);

// Makes ms the initial time and arms the timer with it, active or not.
void zuvo_rtos_timer_restart(sZUVO_RTOS_TIMER& timer, uint32_t ms);

void zuvo_rtos_timer_deactivate(sZUVO_RTOS_TIMER& timer);
rtos_timer_info zuvo_rtos_timer_get_info(const sZUVO_RTOS_TIMER& timer);

// Fatal for an active timer.
void zuvo_rtos_timer_change(sZUVO_RTOS_TIMER& timer, uint32_t initial_ms, uint32_t reschedule_ms);

}  // namespace zarko
