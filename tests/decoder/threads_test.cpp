// The decoder threads' shared queue.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "decoder/control/threads.h"
#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

// The rig has registered every thread there may be, and the decoder serves with two of them.
TEST(decoder_threads, only_as_many_as_the_decoder_was_made_with_take_jobs) {
  decoder_rig rig{{.threads = 2}};
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> takers;
  int finished = 0;
  constexpr int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    for (uint32_t job = 0; job < max_decoder_jobs; ++job) {
      decoder_thread_run([&] {
        std::scoped_lock lock{mutex};
        takers.insert(std::this_thread::get_id());
        ++finished;
        changed.notify_all();
      });
    }
    std::unique_lock lock{mutex};
    const int expected = (round + 1) * static_cast<int>(max_decoder_jobs);
    ASSERT_TRUE(changed.wait_for(lock, patience, [&] { return finished == expected; }));
  }
  EXPECT_LE(takers.size(), 2u);
}

// The parts on other threads wait for the caller's part, and the caller for them.
TEST(decoder_threads, share_runs_each_part_once_and_returns_when_all_are_done) {
  decoder_rig rig{{.threads = 4}};
  std::array<std::atomic<int>, 4> runs{};
  std::atomic<bool> first_done = false;
  decoder_threads_share(4, [&](uint32_t part) {
    if (part == 0) {
      first_done = true;
      first_done.notify_all();
    } else {
      first_done.wait(false);
    }
    ++runs[part];
  });
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace zarko::test
