#include "runtime/fatal.h"

#include <atomic>
#include <cstdlib>

#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos/thread.h"

namespace zarko {
namespace {

constexpr uint32_t grace_ms = 3000;

std::atomic<bool> stopping = false;

struct reset_record {
  bool ready = false;
  std::function<void()> callback;
};

immortal<reset_record> reset;

}  // namespace

void zuvo_assert(uint32_t code, const char* function, int line) {
  ZUVO_LOG_CRITICAL(ASSERT, ZUVO_ERR_FAILURE, "Assert at function %s at line number %d.", function,
                    line);
  zuvo_rtos_thread_sleep(grace_ms);
  zuvo_reset_fatal(code);
}

void zuvo_reset_fatal(uint32_t /*code*/) {
  if (!stopping.exchange(true)) zuvo_reset_force();
  for (;;) zuvo_rtos_thread_sleep(grace_ms);  // the caller's invariant is broken: it must not go on
}

void zuvo_reset_force() {
  zuvo_event_close();
  std::abort();
}

eZUVO_ERR zuvo_reset_init() {
  *reset = {.ready = true};
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_reset_register_cback(std::function<void()> callback) {
  if (!reset->ready) return ZUVO_ERR_NOT_READY;
  reset->callback = std::move(callback);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
