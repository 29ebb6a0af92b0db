// The wake-ups of the queues and the event groups: several waiters on one object, waits that may
// not sleep, and the two interleavings in which a waiter comes late to its sleep: while a wake-up
// is under way, and after another waiter has taken one up and announced itself again. A wait that
// runs out while its state is ready says that its wake-up was lost, so each wait here is bounded,
// and one that lasts its whole time-out fails the test and ends its loops.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/msg_queue.h"
#include "runtime/rtos/condition.h"
#include "runtime/rtos/sync.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

using namespace test;
using std::chrono::steady_clock;

// Far beyond any wait here that is not missing its wake-up.
constexpr uint32_t limit_ms = 5'000;

// One wait, given the limit; counted in `lost` if it lasted all of it.
template <typename Wait>
auto bounded(std::atomic<int>& lost, Wait wait) {
  const steady_clock::time_point start = steady_clock::now();
  auto result = wait(limit_ms);
  if (steady_clock::now() - start >= std::chrono::milliseconds{limit_ms}) ++lost;
  return result;
}

// Sets the condition's hooks for one test, and takes them away again.
class hooks_set {
 public:
  explicit hooks_set(rtos_condition::race_hooks hooks) { rtos_condition::set_race_hooks(hooks); }
  hooks_set(const hooks_set&) = delete;
  hooks_set& operator=(const hooks_set&) = delete;
  ~hooks_set() { rtos_condition::set_race_hooks({}); }
};

TEST(wake_ups, several_readers_of_one_queue_share_every_message) {
  constexpr int readers = 4;
  constexpr int messages = 20'000;
  constexpr int stop = -1;
  auto queue = zuvo_msg_queue_create<int>("shared", 8);
  std::vector<std::atomic<int>> times_taken(messages);
  std::atomic<int> lost = 0;
  std::atomic<int> timed_out = 0;
  {
    std::vector<std::jthread> threads;
    threads.reserve(readers);
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&] {
        while (lost == 0) {
          const std::optional<int> message =
              bounded(lost, [&](uint32_t limit) { return zuvo_msg_queue_get(queue, limit); });
          if (!message) ++timed_out;
          if (!message || *message == stop) return;
          ++times_taken[*message];
        }
      });
    }
    // The queue is small, so the writer waits for room too.
    for (int i = 0; i < messages + readers && lost == 0; ++i) {
      const int message = i < messages ? i : stop;
      if (bounded(lost, [&](uint32_t limit) {
            return zuvo_msg_queue_put(queue, message, limit);
          }) != ZUVO_SUCCESS) {
        ++timed_out;
      }
    }
  }
  EXPECT_EQ(lost, 0) << "a wait lasted its whole time-out: its wake-up was lost";
  EXPECT_EQ(timed_out, 0);
  for (int i = 0; i < messages; ++i) ASSERT_EQ(times_taken[i], 1) << "message " << i;
}

TEST(wake_ups, several_writers_into_one_full_queue_all_get_their_turn) {
  constexpr int writers = 4;
  constexpr int each = 5'000;
  auto queue = zuvo_msg_queue_create<int>("full", 1);
  std::atomic<int> lost = 0;
  std::atomic<int> timed_out = 0;
  std::vector<int> next_of_writer(writers, 0);
  {
    std::vector<std::jthread> threads;
    threads.reserve(writers);
    for (int writer = 0; writer < writers; ++writer) {
      threads.emplace_back([&, writer] {
        for (int i = 0; i < each && lost == 0; ++i) {
          const int message = writer * each + i;
          if (bounded(lost, [&](uint32_t limit) {
                return zuvo_msg_queue_put(queue, message, limit);
              }) != ZUVO_SUCCESS) {
            ++timed_out;
            return;
          }
        }
      });
    }
    for (int i = 0; i < writers * each && lost == 0; ++i) {
      const std::optional<int> message =
          bounded(lost, [&](uint32_t limit) { return zuvo_msg_queue_get(queue, limit); });
      ASSERT_TRUE(message.has_value()) << "after " << i << " messages";
      // Each writer's messages come in its own order.
      ASSERT_EQ(*message % each, next_of_writer[*message / each]++);
    }
  }
  EXPECT_EQ(lost, 0) << "a wait lasted its whole time-out: its wake-up was lost";
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(zuvo_msg_queue_num_msgs(queue), 0u);
}

// One set raises the bits of all the waiters at once, so it must wake every one of them.
TEST(wake_ups, one_set_of_an_event_group_wakes_each_of_its_waiters) {
  constexpr int waiters = 4;
  constexpr int rounds = 2'000;
  constexpr uint32_t all_bits = (1U << waiters) - 1;
  auto event = zuvo_rtos_event_create("shared");
  auto acks = zuvo_msg_queue_create<int>("acks", waiters);
  std::atomic<int> lost = 0;
  std::atomic<int> timed_out = 0;
  {
    std::vector<std::jthread> threads;
    threads.reserve(waiters);
    for (int waiter = 0; waiter < waiters; ++waiter) {
      threads.emplace_back([&, waiter] {
        const uint32_t bit = 1U << waiter;
        for (int round = 0; round < rounds && lost == 0; ++round) {
          if (bounded(lost, [&](uint32_t limit) { return event_take(event, bit, limit); }) != bit ||
              zuvo_msg_queue_put(acks, waiter, limit_ms) != ZUVO_SUCCESS) {
            ++timed_out;
            return;
          }
        }
      });
    }
    for (int round = 0; round < rounds && lost == 0; ++round) {
      zuvo_rtos_event_set(event, all_bits);
      uint32_t acked = 0;
      for (int i = 0; i < waiters && lost == 0; ++i) {
        const std::optional<int> waiter =
            bounded(lost, [&](uint32_t limit) { return zuvo_msg_queue_get(acks, limit); });
        ASSERT_TRUE(waiter.has_value()) << "round " << round;
        acked |= 1U << *waiter;
      }
      ASSERT_TRUE(lost != 0 || acked == all_bits) << "round " << round;
    }
  }
  EXPECT_EQ(lost, 0) << "a wait lasted its whole time-out: its wake-up was lost";
  EXPECT_EQ(timed_out, 0);
}

// ---- Waits that must not sleep

std::atomic<int> sleeps = 0;

TEST(wake_ups, a_wait_without_time_answers_at_once_and_never_sleeps) {
  sleeps = 0;
  const hooks_set counting{{.before_sleep = [] { ++sleeps; }}};
  auto queue = zuvo_msg_queue_create<int>("test", 1);
  auto event = zuvo_rtos_event_create("test");
  uint32_t seen = 0;

  EXPECT_EQ(zuvo_msg_queue_get(queue, ZUVO_RTOS_NO_WAIT), std::nullopt);
  EXPECT_EQ(zuvo_rtos_event_get(event, 0x1, ZUVO_RTOS_OR, seen, ZUVO_RTOS_NO_WAIT),
            ZUVO_ERR_TIMEOUT);
  EXPECT_OK(zuvo_msg_queue_put(queue, 7, ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(zuvo_msg_queue_put(queue, 8, ZUVO_RTOS_NO_WAIT), ZUVO_ERR_TIMEOUT);
  EXPECT_EQ(zuvo_msg_queue_get(queue, ZUVO_RTOS_NO_WAIT), 7);
  zuvo_rtos_event_set(event, 0x1);
  EXPECT_OK(zuvo_rtos_event_get(event, 0x1, ZUVO_RTOS_OR, seen, ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(sleeps, 0);

  // The nearest wait that may sleep does.
  EXPECT_EQ(zuvo_msg_queue_get(queue, 1), std::nullopt);
  EXPECT_GE(sleeps, 1);
}

// ---- A waiter that comes to its sleep in the middle of a wake-up

pid_t this_thread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The number of the system call in which a thread of this process is blocked, if any.
std::optional<long> blocked_in(pid_t thread) {
  std::ifstream file{"/proc/self/task/" + std::to_string(thread) + "/syscall"};
  long number = -1;
  if (file >> number) return number;
  return std::nullopt;  // "running"
}

// The waiter is held just before its sleep until the notifier is between its two steps; then the
// notifier lets it go and goes on only once the waiter sleeps in the kernel or has its state.
namespace held {
std::atomic<pid_t> waiter_thread = 0;
std::atomic<bool> waiter_at_sleep = false;
std::atomic<bool> waiter_let_go = false;
std::atomic<bool> waiter_done = false;

void before_sleep() {
  if (this_thread() != waiter_thread) return;
  waiter_at_sleep = true;
  waiter_at_sleep.notify_all();
  waiter_let_go.wait(false);
}

void between_steps() {
  if (!waiter_at_sleep) return;
  waiter_let_go = true;
  waiter_let_go.notify_all();
  EXPECT_TRUE(wait_until([] { return waiter_done || blocked_in(waiter_thread) == SYS_futex; }));
}
}  // namespace held

struct race_case {
  const char* what;
  std::function<bool(uint32_t limit)> wait;  // true once it has its state
  std::function<void()> post;
};

TEST(wake_ups, a_waiter_that_comes_to_sleep_during_a_wake_up_is_woken) {
  auto queue = zuvo_msg_queue_create<int>("test", 1);
  auto full = zuvo_msg_queue_create<int>("full", 1);
  ASSERT_OK(zuvo_msg_queue_put(full, 1, ZUVO_RTOS_NO_WAIT));
  auto event = zuvo_rtos_event_create("test");
  const race_case cases[] = {
      {"a reader", [&](uint32_t limit) { return zuvo_msg_queue_get(queue, limit) == 5; },
       [&] { EXPECT_OK(zuvo_msg_queue_put(queue, 5, ZUVO_RTOS_NO_WAIT)); }},
      {"a writer",
       [&](uint32_t limit) { return zuvo_msg_queue_put(full, 2, limit) == ZUVO_SUCCESS; },
       [&] { EXPECT_EQ(zuvo_msg_queue_get(full, ZUVO_RTOS_NO_WAIT), 1); }},
      {"an event waiter", [&](uint32_t limit) { return event_take(event, 0x8, limit) == 0x8; },
       [&] { zuvo_rtos_event_set(event, 0x8); }},
  };
  const hooks_set holding{
      {.before_sleep = held::before_sleep, .between_steps = held::between_steps}};
  for (const race_case& one : cases) {
    SCOPED_TRACE(one.what);
    held::waiter_at_sleep = false;
    held::waiter_let_go = false;
    held::waiter_done = false;
    std::atomic<int> lost = 0;
    bool got = false;
    std::jthread waiter{[&] {
      held::waiter_thread = this_thread();
      got = bounded(lost, one.wait);
      held::waiter_done = true;
    }};
    ASSERT_TRUE(wait_until([] { return held::waiter_at_sleep.load(); }));
    one.post();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(lost, 0) << "the waiter slept until its time-out: its wake-up was lost";
  }
}

// ---- A waiter held before its sleep while another takes up a wake-up and announces itself again

// Waiter A announces itself and is held just before its sleep. Waiter B, on the same group for
// another bit, sleeps. A set for A wakes B, which finds nothing for itself and announces itself
// again, so that the sleeping bit is set once more. Only then does A go on to its sleep, with the
// word that it noted before the set: unless the set moved that word on for good, A sleeps through
// the wake-up that was its own. A thread of this process found asleep in the kernel with its state
// ready says so at once; nothing here waits out a time-out.
namespace overtaken {
std::atomic<pid_t> held_thread = 0;   // A
std::atomic<pid_t> other_thread = 0;  // B
std::atomic<bool> held_at_sleep = false;
std::atomic<bool> held_let_go = false;
std::atomic<bool> held_going_on = false;  // A has left its hold, whose wait sleeps too
std::atomic<int> other_announced = 0;

void before_sleep() {
  const pid_t self = this_thread();
  if (self == other_thread) {
    ++other_announced;
  } else if (self == held_thread && !held_at_sleep) {
    held_at_sleep = true;
    held_let_go.wait(false);
    held_going_on = true;
  }
}
}  // namespace overtaken

TEST(wake_ups, a_waiter_held_before_its_sleep_is_woken_though_another_sleeps_again_first) {
  using namespace overtaken;
  constexpr uint32_t bit_of_a = 0x1;
  constexpr uint32_t bit_of_b = 0x2;
  held_thread = 0;
  other_thread = 0;
  held_at_sleep = false;
  held_let_go = false;
  held_going_on = false;
  other_announced = 0;
  auto event = zuvo_rtos_event_create("test");
  const hooks_set holding{{.before_sleep = overtaken::before_sleep}};
  std::atomic<bool> a_done = false;
  uint32_t a_took = 0;
  uint32_t b_took = 0;
  {
    // No assertion returns early from here: A must be let go and both waits ended.
    const std::jthread a{[&] {
      held_thread = this_thread();
      a_took = event_take(event, bit_of_a, limit_ms);
      a_done = true;
    }};
    EXPECT_TRUE(wait_until([] { return held_at_sleep.load(); }));
    const std::jthread b{[&] {
      other_thread = this_thread();
      b_took = event_take(event, bit_of_b, limit_ms);
    }};
    EXPECT_TRUE(
        wait_until([] { return other_announced == 1 && blocked_in(other_thread) == SYS_futex; }));

    zuvo_rtos_event_set(event, bit_of_a);
    // B was woken, found its bit clear and announced itself again: the bit is set once more.
    EXPECT_TRUE(wait_until([] { return other_announced == 2; }));
    held_let_go = true;
    held_let_go.notify_all();
    EXPECT_TRUE(wait_until([] { return held_going_on.load(); }));
    EXPECT_TRUE(wait_until([&] { return a_done || blocked_in(held_thread) == SYS_futex; }));
    EXPECT_TRUE(a_done) << "A sleeps with its bit set: the set's wake-up was lost to it";

    // Ends both waits at once, whatever came about: a set wakes every sleeper.
    zuvo_rtos_event_set(event, bit_of_a | bit_of_b);
  }
  EXPECT_EQ(a_took, bit_of_a);
  EXPECT_EQ(b_took, bit_of_b);
}

// ---- What a wake-up costs

std::atomic<int> wake_calls = 0;

// Every wake-up that makes a system call answers a waiter that said it would sleep; while the
// reader is awake, or woken and not yet back, a post makes none.
TEST(wake_ups, posts_make_a_system_call_only_for_a_waiter_that_sleeps) {
  constexpr int bursts = 200;
  constexpr int burst = 32;
  sleeps = 0;
  wake_calls = 0;
  const hooks_set counting{
      {.before_sleep = [] { ++sleeps; }, .between_steps = [] { ++wake_calls; }}};
  auto messages = zuvo_msg_queue_create<int>("burst", burst);
  auto answers = zuvo_msg_queue_create<int>("answers", 1);
  std::atomic<int> lost = 0;
  {
    const std::jthread reader{[&] {
      for (int i = 0; i < bursts * burst && lost == 0; ++i) {
        if (!bounded(lost, [&](uint32_t limit) { return zuvo_msg_queue_get(messages, limit); })) {
          return;
        }
        if (i % burst == burst - 1) zuvo_msg_queue_put(answers, i, limit_ms);
      }
    }};
    for (int round = 0; round < bursts && lost == 0; ++round) {
      for (int i = 0; i < burst; ++i) ASSERT_OK(zuvo_msg_queue_put(messages, i, limit_ms));
      ASSERT_TRUE(bounded(lost, [&](uint32_t limit) {
                    return zuvo_msg_queue_get(answers, limit);
                  }).has_value());
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_GT(wake_calls, 0);
  EXPECT_LE(wake_calls, sleeps);
}

}  // namespace
}  // namespace zarko
