#include "runtime/rtos.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "runtime/event_log.h"
#include "runtime/exception_dump.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/msg_queue.h"
#include "testbed/session/process.h"

namespace zarko {
namespace {

using namespace test;
using testing::HasSubstr;

TEST(threads, none_runs_before_the_layer_opens) {
  static std::atomic<int> ran = 0;
  static std::atomic<uint32_t> priority_seen = 0;
  zuvo_rtos_init();
  zuvo_rtos_thread_create({.name = "first", .priority = 17, .entry = [] {
                             EXPECT_TRUE(zuvo_rtos_is_opened());
                             priority_seen = zuvo_rtos_thread_get_priority(nullptr);
                             ++ran;
                           }});
  zuvo_rtos_thread_delete(
      zuvo_rtos_thread_create({.name = "deleted", .entry = [] { ran += 100; }}));
  EXPECT_FALSE(wait_until([] { return ran > 0; }, 100ms));

  zuvo_rtos_open();
  ASSERT_TRUE(wait_until([] { return ran == 1; }));
  EXPECT_EQ(priority_seen, 20u);
}

TEST(threads, the_interrupt_lock_nests_for_its_owner) {
  EXPECT_EQ(zuvo_rtos_int_lock(), 1u);
  EXPECT_EQ(zuvo_rtos_int_lock(), 1u);
  zuvo_rtos_int_unlock();
  zuvo_rtos_int_unlock();
  std::thread other{[] {
    zuvo_rtos_int_lock();
    zuvo_rtos_int_unlock();
  }};
  other.join();  // hangs if either lock was still held
}

TEST(events, wait_for_all_bits_and_clear_only_those) {
  auto event = zuvo_rtos_event_create("test");
  uint32_t seen = 0;
  zuvo_rtos_event_set(event, 0x11);
  EXPECT_EQ(zuvo_rtos_event_get(event, 0x3, ZUVO_RTOS_AND_CLEAR, seen, ZUVO_RTOS_NO_WAIT),
            ZUVO_ERR_TIMEOUT);
  EXPECT_EQ(seen, 0x11u);

  const std::jthread setter{[&] { zuvo_rtos_event_set(event, 0x2); }};
  EXPECT_OK(zuvo_rtos_event_get(event, 0x3, ZUVO_RTOS_AND_CLEAR, seen, ZUVO_RTOS_WAIT_FOREVER));
  EXPECT_EQ(seen, 0x13u);
  EXPECT_OK(zuvo_rtos_event_get(event, ~0u, ZUVO_RTOS_OR, seen, ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(seen, 0x10u);

  zuvo_rtos_event_set(event, 0, ZUVO_RTOS_AND);
  EXPECT_EQ(event_take(event, ~0u, ZUVO_RTOS_NO_WAIT), 0u);
}

// The wake-ups never stop, so a wait that began anew at each of them would never end.
TEST(events, a_timed_wait_ends_on_time_under_unrelated_wake_ups) {
  auto event = zuvo_rtos_event_create("test");
  const std::jthread noise{[&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      zuvo_rtos_event_set(event, 0x2);
      zuvo_rtos_event_set(event, 0, ZUVO_RTOS_AND);
      zuvo_rtos_thread_sleep(1);
    }
  }};
  const uint64_t start = zuvo_rtos_clock_get_ms();
  EXPECT_EQ(event_take(event, 0x1, 200), 0u);
  EXPECT_GE(zuvo_rtos_clock_get_ms() - start, 200u);
}

TEST(semaphores, count_and_time_out) {
  auto sem = zuvo_rtos_sem_create("test", 1);
  EXPECT_OK(zuvo_rtos_sem_get(sem, ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(zuvo_rtos_sem_get(sem, 20), ZUVO_ERR_TIMEOUT);
  const std::jthread giver{[&] { zuvo_rtos_sem_put(sem); }};
  EXPECT_OK(zuvo_rtos_sem_get(sem, ZUVO_RTOS_WAIT_FOREVER));
}

TEST(queues, keep_order_with_front_puts_and_posts_beyond_the_capacity) {
  auto queue = zuvo_msg_queue_create<int>("test", 3);
  EXPECT_OK(zuvo_msg_queue_put(queue, 1, ZUVO_RTOS_NO_WAIT));
  EXPECT_OK(zuvo_msg_queue_put(queue, 2, ZUVO_RTOS_NO_WAIT));
  EXPECT_OK(zuvo_msg_queue_front_put(queue, 3, ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(zuvo_msg_queue_put(queue, 9, 10), ZUVO_ERR_TIMEOUT);
  msg_queue_post(queue, 4);
  EXPECT_EQ(zuvo_msg_queue_put(queue, 9, ZUVO_RTOS_NO_WAIT), ZUVO_ERR_TIMEOUT);

  for (const int expected : {3, 1, 2, 4}) EXPECT_EQ(zuvo_msg_queue_get(queue), expected);
  EXPECT_EQ(zuvo_msg_queue_get(queue, 10), std::nullopt);
}

TEST(queues, a_flush_may_race_the_consumer_and_releases_what_it_drops) {
  auto queue = zuvo_msg_queue_create<std::shared_ptr<int>>("test", 4);
  const auto payload = std::make_shared<int>();
  {
    const std::jthread consumer{[&](const std::stop_token& stop) {
      while (!stop.stop_requested()) zuvo_msg_queue_get(queue, 1);
    }};
    for (int round = 0; round < 1000; ++round) {
      for (int i = 0; i < 3; ++i) ASSERT_OK(zuvo_msg_queue_put(queue, payload, ZUVO_RTOS_NO_WAIT));
      zuvo_msg_queue_flush(queue);
    }
  }
  EXPECT_EQ(payload.use_count(), 1);
}

// A key's way through the threads: queue, thread, event group, thread, queue. Both queues hold one
// message, so writers wait for room as often as readers wait for messages. A wake-up lost anywhere
// leaves a wait to last its whole patience, which fails the test even where the wait's last look
// finds what it waited for. The first failure is the one reported, and every stage stops there.
TEST(queues, a_chain_of_hand_offs_loses_no_wake_up) {
  constexpr int rounds = 20'000;
  constexpr auto patience = std::chrono::milliseconds{10'000};
  constexpr auto patience_ms = static_cast<uint32_t>(patience.count());
  constexpr uint32_t token_bit = 0x4;
  auto in = zuvo_msg_queue_create<int>("in", 1);
  auto out = zuvo_msg_queue_create<int>("out", 1);
  auto event = zuvo_rtos_event_create("between");
  std::atomic<int> passed = 0;
  std::atomic<bool> failed = false;
  const auto in_time = [&](int round, const char* what, const std::function<bool()>& wait) {
    const auto start = std::chrono::steady_clock::now();
    if (wait() && std::chrono::steady_clock::now() - start < patience) return;
    if (!failed.exchange(true)) ADD_FAILURE() << "round " << round << ": " << what;
  };

  {
    // Each stage hands on even after a failure, so that the stages after it end their round.
    const std::jthread first{[&] {
      for (int i = 0; i < rounds && !failed; ++i) {
        in_time(i, "the first stage's get",
                [&] { return zuvo_msg_queue_get(in, patience_ms) == i; });
        passed = i;
        zuvo_rtos_event_set(event, token_bit);
      }
    }};
    const std::jthread second{[&] {
      for (int i = 0; i < rounds && !failed; ++i) {
        in_time(i, "the second stage's wait for its bit",
                [&] { return event_take(event, token_bit, patience_ms) == token_bit; });
        in_time(i, "the second stage's put", [&] {
          return zuvo_msg_queue_put(out, passed.load(), patience_ms) == ZUVO_SUCCESS;
        });
      }
    }};
    for (int i = 0; i < rounds && !failed; ++i) {
      in_time(i, "the put that starts the round",
              [&] { return zuvo_msg_queue_put(in, i, patience_ms) == ZUVO_SUCCESS; });
      if (failed) break;
      in_time(i, "the get that ends the round",
              [&] { return zuvo_msg_queue_get(out, patience_ms) == i; });
    }
    // Lets go a stage that already waits for a round that will not come.
    if (failed) {
      (void)zuvo_msg_queue_put(in, -1, ZUVO_RTOS_NO_WAIT);
      zuvo_rtos_event_set(event, token_bit);
      (void)zuvo_msg_queue_get(out, ZUVO_RTOS_NO_WAIT);
    }
  }
}

TEST(memory, scratch_rounds_up_and_runs_out) {
  EXPECT_EQ(zuvo_mem_util_alloc_scratch(4), nullptr);
  bytes region(18, 0xFF);
  ASSERT_OK(zuvo_mem_util_init(region));
  EXPECT_EQ(zuvo_mem_util_alloc_scratch(5), &region[0]);
  EXPECT_EQ(zuvo_mem_util_alloc_scratch(9), nullptr);
  EXPECT_EQ(zuvo_mem_util_alloc_scratch(8), &region[8]);
  EXPECT_EQ(region[15], 0);
}

TEST(memory, a_multi_size_pool_serves_from_the_first_class_that_fits) {
  rtos_membp pool;
  EXPECT_EQ(zuvo_rtos_membp_create(pool, "test", std::vector<size_t>{64, 64}),
            ZUVO_ERR_INVALID_PARAM);
  ASSERT_OK(zuvo_rtos_membp_create(pool, "test", std::vector<size_t>{64, 256}));
  void* block = zuvo_rtos_membp_alloc(pool, 65);
  std::memset(block, 1, 256);  // the sanitizer sees it if the class was too small
  zuvo_rtos_membp_free(block);
}

// Runs the peer to its end and gives what it left in files with this extension.
std::string left_by(const std::string& peer, int expected_exit, std::string_view extension) {
  EXPECT_EQ(start_peer(peer, {}, root()).wait(), expected_exit);
  std::string text;
  for (const auto& file : std::filesystem::directory_iterator{root() / "tmp"}) {
    if (file.path().extension() == extension) text += read_file(file.path());
  }
  return text;
}

PEER(asserts_twice) {
  start_runtime();
  zuvo_rtos_open();
  std::thread{[] { zuvo_assert(assert_code_component, "other_thread", 7); }}.detach();
  zuvo_rtos_thread_create({.name = "late", .entry = [] {}});
}

TEST(fatal, two_assertions_reach_the_log_and_end_the_process) {
  const std::string log = left_by("asserts_twice", 128 + SIGABRT, ".txt");
  EXPECT_THAT(log, HasSubstr("LVL:0 RC:-503            RTOS :Zuvo_rtos_thread_create() can NOT"));
  EXPECT_THAT(log, HasSubstr("Assert at function zuvo_rtos_thread_create at line number"));
  EXPECT_THAT(log, HasSubstr("Assert at function other_thread at line number 7."));
}

// Whether a thread of this process is blocked, or has ended.
bool is_waiting(pid_t thread) {
  std::ifstream stat{"/proc/self/task/" + std::to_string(thread) + "/stat"};
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t state_at = line.rfind(") ") + 2;
  return state_at < line.size() && line[state_at] != 'R';
}

// The log's file is a pipe that is full, so the first stop waits in closing the log. The second
// must not go on meanwhile: the invariant of its caller is broken.
PEER(stops_twice) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  zuvo_event_init({.file = platform::append_file::adopt(ends[1])});
  for (int i = 0; i < 200; ++i) ZUVO_LOG_INFO(COMMON, "line %d", i);

  const auto stop = [] {
    zuvo_reset_fatal(assert_code_component);
    say("returned");
  };
  std::atomic<pid_t> other = 0;
  std::thread{[&] {
    other = gettid();
    stop();
  }}.detach();
  std::thread{[&] {
    EXPECT_TRUE(
        wait_until([&] { return other != 0 && is_waiting(other) && is_waiting(getpid()); }));
    char piece[4096];
    while (read(ends[0], piece, sizeof piece) > 0) continue;
  }}.detach();
  stop();
}

TEST(fatal, a_second_stop_waits_for_the_first_to_end_the_process) {
  process peer = start_peer("stops_twice");
  std::vector<std::string> lines;
  while (auto line = peer.hear()) lines.push_back(*line);
  EXPECT_EQ(peer.wait(), 128 + SIGABRT);
  EXPECT_THAT(lines, testing::Not(testing::Contains("returned")));
}

PEER(crashes) {
  start_log();
  zuvo_exception_dump_install();
  raise(SIGILL);
}

TEST(fatal, a_crash_leaves_a_dump) {
  // The handler allocates, as only a dying process may; the thread sanitizer would say so.
  setenv("TSAN_OPTIONS", "report_signal_unsafe=0", 1);
  const std::string dump = left_by("crashes", 128 + SIGILL, ".dmp");
  EXPECT_THAT(dump, HasSubstr("signal: 4 (Illegal instruction)"));
  EXPECT_THAT(dump, HasSubstr("runtime_tests+0x"));
}

}  // namespace
}  // namespace zarko
