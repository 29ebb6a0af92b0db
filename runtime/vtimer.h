// Coarse timers for protocol time-outs: one wheel with a 100 ms tick.
//
// Callbacks run on the "vtimer" thread with no lock held, so they may create, arm, disarm and
// delete timers, their own included. A callback that has begun may still be running when
// deactivate returns on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/status.h"
#include "runtime/util/time.h"

namespace zarko {

inline constexpr uint32_t vtimer_tick_ms = 100;

struct sZUVO_VTIMER;

struct sZUVO_VTIMER_PARAMS {
  const char* name = "";  // must outlive the timer
  std::function<void()> callback;
  uint32_t initial_ticks = 1;
  uint32_t reschedule_ticks = 0;  // 0: one-shot
  bool auto_activate = false;
};

struct vtimer_info {
  bool active;
  uint32_t remaining_ticks;
  uint32_t reschedule_ticks;
};

void zuvo_vtimer_delete(sZUVO_VTIMER* timer);

struct vtimer_deleter {
  void operator()(sZUVO_VTIMER* timer) const { zuvo_vtimer_delete(timer); }
};
using vtimer_ptr = std::unique_ptr<sZUVO_VTIMER, vtimer_deleter>;

eZUVO_ERR zuvo_vtimer_init();

// ZUVO_ERR_NOT_READY before init; ZUVO_ERR_INVALID_PARAM without a callback or initial ticks.
eZUVO_ERR zuvo_vtimer_create(vtimer_ptr& timer, sZUVO_VTIMER_PARAMS params);

// ZUVO_ERR_NOT_READY if the timer is armed or has no ticks left, as a one-shot has once it fired.
eZUVO_ERR zuvo_vtimer_activate(sZUVO_VTIMER& timer);

// Keeps the ticks that were left.
void zuvo_vtimer_deactivate(sZUVO_VTIMER& timer);

// Changes nothing while the timer is armed.
eZUVO_ERR zuvo_vtimer_change(sZUVO_VTIMER& timer, uint32_t initial_ticks,
                             uint32_t reschedule_ticks);

// Deactivate, change and activate in one step.
void vtimer_restart(sZUVO_VTIMER& timer, uint32_t initial_ticks, uint32_t reschedule_ticks = 0);

vtimer_info zuvo_vtimer_get_info(const sZUVO_VTIMER& timer);

// Turns the wheel, running what is due on the calling thread. The "vtimer" thread turns it one tick
// at a time; a test may turn it further to reach a long time-out.
void vtimer_advance(uint32_t ticks);

constexpr uint32_t zuvo_vtimer_time_to_ticks(sZUVO_TIME time) {
  const uint32_t ticks =
      time.seconds * (1000 / vtimer_tick_ms) + time.milliseconds / vtimer_tick_ms;
  return ticks > 0 ? ticks : 1;
}

constexpr sZUVO_TIME zuvo_vtimer_ticks_to_time(uint32_t ticks) {
  constexpr uint32_t ticks_per_second = 1000 / vtimer_tick_ms;
  return {ticks / ticks_per_second, ticks % ticks_per_second * vtimer_tick_ms};
}

}  // namespace zarko
