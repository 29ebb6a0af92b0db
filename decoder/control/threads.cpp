// The decoder threads.

#include "decoder/control/threads.h"

#include <array>
#include <string>
#include <utility>

#include "decoder/records.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

struct thread_pool {
  sZUVO_RTOS_EVENT event = zuvo_rtos_event_create("Decoder Threads event");

  // Written before the thread's bit is set, and taken by the thread when it has seen the bit.
  std::array<std::function<void()>, ZUVO_IMG_DECODER_MAX_THREADS> jobs;

  uint32_t thread_count = 0;
};

immortal<thread_pool> pool;

void decoder_thread_entry(uint32_t index) {
  ZUVO_LOG_DETAIL(IPC, "Decoder %d has launched its thread successfully", static_cast<int>(index));
  for (;;) {
    event_take(pool->event, 1u << index);
    std::exchange(pool->jobs[index], nullptr)();
  }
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
}

void decoder_thread_run(uint32_t thread_index, std::function<void()> job) {
  pool->jobs[thread_index] = std::move(job);
  zuvo_rtos_event_set(pool->event, 1u << thread_index);
}

}  // namespace zarko
