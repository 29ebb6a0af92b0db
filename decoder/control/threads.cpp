// The decoder threads.
//
// They share one queue of jobs, and each takes the oldest as soon as it is free. So a thread that
// finishes a slice goes on to the next at once, without waiting for "mgmt_img" to wake and hand it
// one; and a job never waits behind a thread that the system has set aside while another thread
// is idle. On a busy machine either wait can take as long as a slice takes to decode. The queue's
// lock is held only to move a job in or out.

#include "decoder/control/threads.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

// Threads at or past the serving count wait at the gate, so that a decoder uses no more threads
// than it was made with.
class job_queue {
 public:
  void serve(uint32_t thread_count) {
    {
      const std::scoped_lock lock{mutex_};
      serving_ = thread_count;
    }
    gate_.notify_all();
    queued_.notify_all();
  }

  void push(std::function<void()> job) {
    {
      const std::scoped_lock lock{mutex_};
      ZUVO_ASSERT(count_ < jobs_.size());
      jobs_[(first_ + count_++) % jobs_.size()] = std::move(job);
    }
    queued_.notify_one();
  }

  std::function<void()> take(uint32_t thread_index) {
    std::unique_lock lock{mutex_};
    const auto serves = [&] { return thread_index < serving_; };
    for (;;) {
      gate_.wait(lock, serves);
      queued_.wait(lock, [&] { return count_ > 0 || !serves(); });
      if (serves()) break;
    }
    --count_;
    const size_t taken = std::exchange(first_, (first_ + 1) % jobs_.size());
    return std::exchange(jobs_[taken], nullptr);
  }

 private:
  std::mutex mutex_;
  std::condition_variable gate_;    // for a change of the serving count
  std::condition_variable queued_;  // for a job, or a change of the serving count
  uint32_t serving_ = 0;
  std::array<std::function<void()>, max_decoder_jobs> jobs_;
  size_t first_ = 0;
  size_t count_ = 0;
};

struct thread_pool {
  job_queue jobs;
  uint32_t thread_count = 0;  // registered
};

immortal<thread_pool> pool;

void decoder_thread_entry(uint32_t index) {
  ZUVO_LOG_DETAIL(IPC, "Decoder %d has launched its thread successfully", static_cast<int>(index));
  for (;;) pool->jobs.take(index)();
}

}  // namespace

void decoder_threads_init(uint32_t thread_count) {
  ZUVO_LOG_INFO(IPC, "Multi-threaded decoder is enabled (%d threads).",
                static_cast<int>(thread_count));
  for (uint32_t& index = pool->thread_count; index < thread_count; ++index) {
    zuvo_rtos_thread_create({.name = "decoder_thread_" + std::to_string(index),
                             .priority = 5,
                             .entry = [index] { decoder_thread_entry(index); }});
  }
  pool->jobs.serve(thread_count);
}

void decoder_thread_run(std::function<void()> job) { pool->jobs.push(std::move(job)); }

void decoder_threads_share(uint32_t parts, const std::function<void(uint32_t part)>& work) {
  struct shared {
    const std::function<void(uint32_t)>& work;
    sZUVO_RTOS_SEM done = zuvo_rtos_sem_create("decoder share", 0);
  } share{work};
  // Small enough for the function to hold without allocating.
  for (uint32_t part = 1; part < parts; ++part) {
    decoder_thread_run([&share, part] {
      share.work(part);
      zuvo_rtos_sem_put(share.done);
    });
  }
  work(0);
  for (uint32_t part = 1; part < parts; ++part) {
    zuvo_rtos_sem_get(share.done, ZUVO_RTOS_WAIT_FOREVER);
  }
}

}  // namespace zarko
