// The timer wheel: 32 slots, of which one falls due at each tick. A timer with more ticks than that
// goes round until fewer are left.
//
// A timer is armed exactly while it is in a list: a slot, or the list of the tick being served.
// Disarming unlinks it from either, so nothing touches a timer after its callback has begun.
// "vtimer" guards the lists and every timer.

#include "runtime/vtimer.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "runtime/dlist.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/memory.h"
#include "runtime/rtos.h"

namespace zarko {

struct sZUVO_VTIMER {
  std::function<void()> callback;
  uint32_t remaining_ticks;  // while armed: as of the time of arming
  uint32_t reschedule_ticks;
  uint64_t slot_tick = 0;  // the tick at which its slot is served
  sZUVO_DLIST_NODE<sZUVO_VTIMER> node;
};

namespace {

constexpr uint32_t slot_count = 32;
constexpr uint32_t tick_event = 1;

struct timer_wheel {
  std::atomic<bool> initialized = false;
  sZUVO_RTOS_MUTEX turning = zuvo_rtos_mutex_create("vtimer tick");  // one tick at a time
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("vtimer");
  sZUVO_RTOS_EVENT events = zuvo_rtos_event_create("vtimer");
  rtos_timer_ptr ticker;
  uint64_t ticks = 0;  // begun so far
  std::array<sZUVO_DLIST<sZUVO_VTIMER>, slot_count> slots;
  sZUVO_DLIST<sZUVO_VTIMER> due;
};

immortal<timer_wheel> wheel;

bool is_armed(const sZUVO_VTIMER& timer) { return zuvo_dlist_is_linked(timer.node); }

void arm(sZUVO_VTIMER& timer) {
  timer.slot_tick = wheel->ticks + std::min(timer.remaining_ticks, slot_count);
  zuvo_dlist_insert_tail(wheel->slots[timer.slot_tick % slot_count], timer.node, &timer);
}

// A timer that is due but has not fired yet still has one tick left.
uint32_t ticks_left(const sZUVO_VTIMER& timer) {
  if (!is_armed(timer)) return timer.remaining_ticks;
  const uint32_t beyond_slot = timer.remaining_ticks - std::min(timer.remaining_ticks, slot_count);
  return std::max(static_cast<uint32_t>(timer.slot_tick - wheel->ticks) + beyond_slot, 1u);
}

void disarm(sZUVO_VTIMER& timer) {
  if (!is_armed(timer)) return;
  timer.remaining_ticks = ticks_left(timer);
  zuvo_dlist_remove(timer.node);
}

void tick() {
  const std::scoped_lock one_at_a_time{wheel->turning};
  std::unique_lock lock{wheel->mutex};
  auto& slot = wheel->slots[++wheel->ticks % slot_count];
  while (sZUVO_VTIMER* timer = zuvo_dlist_get_first(slot)) {
    zuvo_dlist_remove(timer->node);
    zuvo_dlist_insert_tail(wheel->due, timer->node, timer);
  }

  while (sZUVO_VTIMER* timer = zuvo_dlist_get_first(wheel->due)) {
    zuvo_dlist_remove(timer->node);
    const bool fires = timer->remaining_ticks <= slot_count;
    timer->remaining_ticks = fires ? timer->reschedule_ticks : timer->remaining_ticks - slot_count;
    if (timer->remaining_ticks != 0) arm(*timer);
    if (!fires) continue;

    const std::function<void()> callback = timer->callback;  // it may delete its timer
    lock.unlock();
    callback();
    lock.lock();
  }
}

[[noreturn]] void vtimer_thread_entry() {
  ZUVO_LOG_INFO(VTIMER, "vtimer thread is alive");
  for (;;) {
    event_take(wheel->events, tick_event);
    tick();
  }
}

}  // namespace

eZUVO_ERR zuvo_vtimer_init() {
  if (wheel->initialized.exchange(true)) return ZUVO_ERR_NOT_READY;
  zuvo_rtos_thread_create({.name = "vtimer", .entry = vtimer_thread_entry});
  wheel->ticker = zuvo_rtos_timer_create({
      .name = "vtimer",
      .callback = [] { zuvo_rtos_event_set(wheel->events, tick_event); },
      .initial_ms = vtimer_tick_ms,
      .reschedule_ms = vtimer_tick_ms,
      .auto_activate = true,
  });
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_vtimer_create(vtimer_ptr& timer, sZUVO_VTIMER_PARAMS params) {
  if (!wheel->initialized) return ZUVO_ERR_NOT_READY;
  ZUVO_LOG_DETAIL(VTIMER, "vtimer create: %s", params.name);
  if (params.initial_ticks == 0 || !params.callback) return ZUVO_ERR_INVALID_PARAM;
  timer.reset(
      new sZUVO_VTIMER{std::move(params.callback), params.initial_ticks, params.reschedule_ticks});
  return params.auto_activate ? zuvo_vtimer_activate(*timer) : ZUVO_SUCCESS;
}

void zuvo_vtimer_delete(sZUVO_VTIMER* timer) {
  ZUVO_LOG_DETAIL(VTIMER, "vtimer delete: 0x%x", low_word(timer));
  zuvo_vtimer_deactivate(*timer);
  delete timer;
}

eZUVO_ERR zuvo_vtimer_activate(sZUVO_VTIMER& timer) {
  const std::scoped_lock lock{wheel->mutex};
  if (is_armed(timer) || timer.remaining_ticks == 0) return ZUVO_ERR_NOT_READY;
  arm(timer);
  return ZUVO_SUCCESS;
}

void zuvo_vtimer_deactivate(sZUVO_VTIMER& timer) {
  const std::scoped_lock lock{wheel->mutex};
  disarm(timer);
}

eZUVO_ERR zuvo_vtimer_change(sZUVO_VTIMER& timer, uint32_t initial_ticks,
                             uint32_t reschedule_ticks) {
  if (initial_ticks == 0) return ZUVO_ERR_INVALID_PARAM;
  const std::scoped_lock lock{wheel->mutex};
  if (is_armed(timer)) return ZUVO_SUCCESS;
  timer.remaining_ticks = initial_ticks;
  timer.reschedule_ticks = reschedule_ticks;
  return ZUVO_SUCCESS;
}

void vtimer_restart(sZUVO_VTIMER& timer, uint32_t initial_ticks, uint32_t reschedule_ticks) {
  const std::scoped_lock lock{wheel->mutex};
  disarm(timer);
  timer.remaining_ticks = std::max(initial_ticks, 1u);
  timer.reschedule_ticks = reschedule_ticks;
  arm(timer);
}

vtimer_info zuvo_vtimer_get_info(const sZUVO_VTIMER& timer) {
  const std::scoped_lock lock{wheel->mutex};
  return {is_armed(timer), ticks_left(timer), timer.reschedule_ticks};
}

void vtimer_advance(uint32_t ticks) {
  while (ticks-- > 0) tick();
}

}  // namespace zarko
