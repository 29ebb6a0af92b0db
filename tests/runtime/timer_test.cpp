/*
 * Tests two kinds of timers. The rtos_timers tests run against the millisecond clock, which they
 * push forward by hours with rtos_clock_advance, and wait for callbacks to be counted. The wheel
 * tests count in ticks and move them by hand while the layer is closed, so each firing can be
 * checked to the exact tick; only the last one opens the layer.
 */
#include <atomic>

#include "runtime/rtos.h"
#include "runtime/vtimer.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

using namespace test;
using testing::ElementsAre;

constexpr uint32_t hour = 3'600'000;

struct rtos_timers : testing::Test {
  rtos_timer_ptr make(uint32_t initial_ms, uint32_t reschedule_ms) {
    return zuvo_rtos_timer_create({"test", [this] { ++fired; }, initial_ms, reschedule_ms, true});
  }
  static uint32_t hours_left(const sZUVO_RTOS_TIMER& timer) {
    // Rounds to the nearest hour, since some real time passes before the question: 6 hours 59
    // minutes 59 seconds still count as 7.
    return (zuvo_rtos_timer_get_info(timer).remaining_ms + hour / 2) / hour;
  }

  // Atomic because the callback may run on another thread while the test waits.
  std::atomic<int> fired = 0;
};

TEST_F(rtos_timers, a_one_shot_fires_once_and_not_early) {
  // Taken before the timer is made, so the measured time cannot be shorter than the timer's own.
  const uint64_t start = zuvo_rtos_clock_get_ms();
  const auto timer = make(50, 0);
  ASSERT_TRUE(wait_until([&] { return fired == 1; }));
  EXPECT_GE(zuvo_rtos_clock_get_ms() - start, 50u);
  EXPECT_FALSE(zuvo_rtos_timer_get_info(*timer).active);
}

TEST_F(rtos_timers, a_periodic_timer_makes_up_for_being_late) {
  const auto timer = make(10 * hour, 10 * hour);
  rtos_clock_advance(13 * hour);
  ASSERT_TRUE(wait_until([&] { return fired == 1; }));
  // The next firing stays on the original schedule: due at 20 hours, with the clock at 13, leaves
  // 7.
  EXPECT_EQ(hours_left(*timer), 7u);
}

// Later than a whole period: it fires once more soon after, and then keeps its period.
TEST_F(rtos_timers, a_periodic_timer_that_is_very_late_fires_once_more_not_in_a_burst) {
  const auto timer = make(10 * hour, 10 * hour);
  rtos_clock_advance(25 * hour);
  ASSERT_TRUE(wait_until([&] { return fired == 2; }));
  // The old schedule would leave 5 hours, from 25 to 30; after so long a delay the period starts
  // afresh and leaves 10.
  EXPECT_EQ(hours_left(*timer), 10u);
  EXPECT_EQ(fired, 2);
}

TEST_F(rtos_timers, activation_resumes_but_restart_always_rearms) {
  const auto timer = make(10 * hour, 0);
  rtos_clock_advance(7 * hour);
  zuvo_rtos_timer_deactivate(*timer);
  rtos_clock_advance(20 * hour);
  zuvo_rtos_timer_activate(*timer);
  // Seven of ten hours had run when the timer was stopped. The 20 hours that passed while it was
  // off do not count, so 3 are left.
  EXPECT_EQ(hours_left(*timer), 3u);

  zuvo_rtos_timer_restart(*timer, 5 * hour);
  EXPECT_EQ(hours_left(*timer), 5u);
  EXPECT_EQ(fired, 0);

  zuvo_rtos_timer_restart(*timer, 1);
  EXPECT_TRUE(wait_until([&] { return fired == 1; }));
}

// The RTOS layer stays closed, so only the test turns the wheel.
struct wheel : testing::Test {
  wheel() { start_runtime(); }

  static vtimer_ptr make(std::function<void()> callback, uint32_t initial, uint32_t reschedule) {
    vtimer_ptr timer;
    EXPECT_OK(zuvo_vtimer_create(timer, {"test", std::move(callback), initial, reschedule, true}));
    return timer;
  }
  vtimer_ptr make(uint32_t initial, uint32_t reschedule) {
    return make([this] { fired_at.push_back(now); }, initial, reschedule);
  }
  void turn(uint32_t ticks) {
    while (ticks-- > 0) {
      // Counts the tick before it is played, so that a callback run by it records its own number.
      ++now;
      vtimer_advance(1);
    }
  }

  uint32_t now = 0;
  std::vector<uint32_t> fired_at;
};

TEST_F(wheel, timers_fire_on_their_tick) {
  const vtimer_ptr timers[] = {make(1, 0), make(32, 0), make(33, 0), make(64, 0), make(50, 40)};
  turn(135);
  // The periodic timer, made last, fires at 50, 90 and 130; its next tick, 170, lies beyond the
  // 135 turned.
  EXPECT_THAT(fired_at, ElementsAre(1, 32, 33, 50, 64, 90, 130));
  // A one-shot that has fired has no ticks left to resume.
  EXPECT_EQ(zuvo_vtimer_activate(*timers[0]), ZUVO_ERR_NOT_READY);
}

TEST_F(wheel, a_stopped_timer_keeps_its_ticks) {
  const auto timer = make(70, 0);
  turn(7);
  EXPECT_OK(zuvo_vtimer_change(*timer, 1, 1));  // armed: no effect
  zuvo_vtimer_deactivate(*timer);
  EXPECT_EQ(zuvo_vtimer_get_info(*timer).remaining_ticks, 63u);
  turn(100);
  EXPECT_OK(zuvo_vtimer_activate(*timer));
  turn(100);
  // Stopped with 63 ticks left and activated again at tick 107, it fires at 170.
  EXPECT_THAT(fired_at, ElementsAre(170));
}

TEST_F(wheel, a_callback_may_delete_itself_and_timers_of_the_same_tick) {
  vtimer_ptr first, deleted, stopped;
  first = make(
      [&] {
        // The callback goes on after deleting its own timer and still uses what it captured, so
        // the callable must outlive the timer while it runs.
        first.reset();
        deleted.reset();
        zuvo_vtimer_deactivate(*stopped);
        fired_at.push_back(1000);
      },
      2, 2);
  deleted = make(2, 2);
  stopped = make(2, 2);
  turn(10);
  // All three are due at tick 2. The one made first has to run first; had either of the others
  // survived it, its ticks would stand here too.
  EXPECT_THAT(fired_at, ElementsAre(1000));
}

TEST_F(wheel, turns_by_itself_once_the_layer_is_open) {
  static std::atomic<bool> fired = false;
  const auto timer = make([] { fired = true; }, 2, 0);
  zuvo_rtos_open();
  EXPECT_TRUE(wait_until([] { return fired.load(); }));
}

}  // namespace
}  // namespace zarko
