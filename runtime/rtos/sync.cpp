// A semaphore wakes its waiter under its lock, so that the waiter may destroy it at once. An event
// group lives as long as the threads that use it (each is made at start-up), and wakes its waiters
// after letting go of the lock (runtime/rtos/condition.h).

#include "runtime/rtos/sync.h"

#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {

eZUVO_ERR zuvo_rtos_mutex_get(sZUVO_RTOS_MUTEX& mutex, uint32_t timeout) {
  if (timeout == ZUVO_RTOS_NO_WAIT) return mutex.try_lock() ? ZUVO_SUCCESS : ZUVO_ERR_TIMEOUT;
  if (timeout != ZUVO_RTOS_WAIT_FOREVER) {
    ZUVO_LOG_CRITICAL(RTOS, ZUVO_ERR_FAILURE, "Timed mutex locks not supported on this platform");
    zuvo_assert(assert_code_threads, __func__, __LINE__);
  }
  mutex.lock();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_rtos_sem_get(sZUVO_RTOS_SEM& sem, uint32_t timeout) {
  std::unique_lock lock{sem.mutex};
  if (!timed_wait(sem.given, lock, timeout, [&] { return sem.count > 0; })) return ZUVO_ERR_TIMEOUT;
  --sem.count;
  return ZUVO_SUCCESS;
}

void zuvo_rtos_sem_put(sZUVO_RTOS_SEM& sem) {
  const std::scoped_lock lock{sem.mutex};
  ++sem.count;
  sem.given.notify_one();
}

eZUVO_ERR zuvo_rtos_event_get(sZUVO_RTOS_EVENT& event, uint32_t mask,
                              eZUVO_RTOS_EVENT_OPTION option, uint32_t& seen, uint32_t timeout) {
  const bool needs_all = option == ZUVO_RTOS_AND || option == ZUVO_RTOS_AND_CLEAR;
  const bool clears = option == ZUVO_RTOS_OR_CLEAR || option == ZUVO_RTOS_AND_CLEAR;
  const auto holds = [&] {
    seen = event.flags;
    return needs_all ? (seen & mask) == mask : (seen & mask) != 0;
  };

  std::unique_lock lock{event.mutex};
  if (!timed_wait(event.changed, lock, timeout, holds)) return ZUVO_ERR_TIMEOUT;
  if (clears) event.flags &= ~mask;
  return ZUVO_SUCCESS;
}

void zuvo_rtos_event_set(sZUVO_RTOS_EVENT& event, uint32_t mask, eZUVO_RTOS_EVENT_OPTION option) {
  ZUVO_ASSERT(option == ZUVO_RTOS_OR || option == ZUVO_RTOS_AND);
  bool raised = false;
  {
    const std::scoped_lock lock{event.mutex};
    const uint32_t before = event.flags;
    event.flags = option == ZUVO_RTOS_OR ? before | mask : before & mask;
    raised = (event.flags & ~before) != 0;  // only a new bit can end a wait
  }
  if (raised) event.changed.notify_all();
}

}  // namespace zarko
