// A queue's hand-off between two threads, against the very same queue on std::condition_variable,
// which is woken after the lock is let go as ours is, its fastest way. Two shapes: one message
// there and one back, and a burst of 32 messages answered by one; each with the two threads held
// on one CPU and on two. Each figure is our speed over the other's: its time over ours.

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/rtos/queue.h"

namespace zarko::bench {
namespace {

constexpr int burst_size = 32;
constexpr int stop = -1;
constexpr double microseconds_per_second = 1e6;

// The CPUs that the calling thread may use, in order.
std::vector<int> allowed_cpus(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Holds the calling thread on one CPU while it lives; then the thread may use its old ones again.
class pinned_thread {
 public:
  pinned_thread() { pthread_getaffinity_np(pthread_self(), sizeof before_, &before_); }
  pinned_thread(const pinned_thread&) = delete;
  pinned_thread& operator=(const pinned_thread&) = delete;
  ~pinned_thread() { pthread_setaffinity_np(pthread_self(), sizeof before_, &before_); }

  std::vector<int> cpus() const { return allowed_cpus(before_); }

 private:
  cpu_set_t before_{};
};

// The other thread answers each `size` messages with their count; -1 stops it.
template <typename Condition>
void hand_off(benchmark::State& state, int size, int cores) {
  using queue = sZUVO_RTOS_QUEUE<int, Condition>;
  constexpr auto back = queue::end::back;
  pinned_thread self;
  const std::vector<int> cpus = self.cpus();
  if (cpus.size() < static_cast<size_t>(cores) || !pin(cpus[0])) {
    return state.SkipWithError("the threads cannot be held on their CPUs");
  }
  queue there{"there", burst_size};
  queue answers{"answers", 1};
  std::thread other{[&] {
    answers.put(pin(cpus[cores - 1]) ? 0 : stop, back, ZUVO_RTOS_WAIT_FOREVER);
    for (int received = 0;;) {
      const int message = *there.get(ZUVO_RTOS_WAIT_FOREVER);
      if (message == stop) return;
      if (++received % size == 0) answers.put(received, back, ZUVO_RTOS_WAIT_FOREVER);
    }
  }};
  const auto stop_other = [&] {
    there.put(stop, back, ZUVO_RTOS_WAIT_FOREVER);
    other.join();
  };
  if (answers.get(ZUVO_RTOS_WAIT_FOREVER) != 0) {
    stop_other();
    return state.SkipWithError("the other thread cannot be held on its CPU");
  }
  int sent = 0;
  bool counted = true;
  for (auto _ : state) {
    for (int i = 0; i < size; ++i) there.put(i, back, ZUVO_RTOS_WAIT_FOREVER);
    sent += size;
    counted &= answers.get(ZUVO_RTOS_WAIT_FOREVER) == sent;
  }
  stop_other();
  if (!counted) state.SkipWithError("an answer did not count every message");
}

struct hand_off_shape {
  const char* name;
  const char* meaning;
  int size;
  int cores;
};

const hand_off_shape shapes[] = {
    {"queue_ping_pong_one_core", "a message there and one back, both threads on one CPU", 1, 1},
    {"queue_ping_pong_two_cores", "a message there and one back, the threads on two CPUs", 1, 2},
    {"queue_burst_one_core", "32 messages there and one back, both threads on one CPU", burst_size,
     1},
    {"queue_burst_two_cores", "32 messages there and one back, the threads on two CPUs", burst_size,
     2},
};

// Each shape is measured on both conditions, and makes one figure.
const bool registered = [] {
  for (const hand_off_shape& shape : shapes) {
    const std::string ours = std::string{shape.name} + "_ours";
    const std::string theirs = std::string{shape.name} + "_std";
    benchmark::RegisterBenchmark(ours.c_str(),
                                 [shape](benchmark::State& state) {
                                   hand_off<rtos_condition>(state, shape.size, shape.cores);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(theirs.c_str(),
                                 [shape](benchmark::State& state) {
                                   hand_off<std::condition_variable>(state, shape.size,
                                                                     shape.cores);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    const auto microseconds = [](const std::string& side) {
      return [side](const results& of) { return of.wall(side) * microseconds_per_second; };
    };
    all_figures().push_back({
        .name = shape.name,
        .meaning = std::string{"speed of "} + shape.meaning +
                   ", over the same queue's on std::condition_variable",
        .goal = at_least(1),
        .value = [ours, theirs](const results& of) { return of.wall(theirs) / of.wall(ours); },
        .details = {{"ours_us", microseconds(ours)}, {"std_us", microseconds(theirs)}},
    });
  }
  return true;
}();

}  // namespace
}  // namespace zarko::bench
