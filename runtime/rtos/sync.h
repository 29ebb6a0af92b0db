// Mutexes, counting semaphores and event-flag groups. Any thread may use any of them.
//
// A name says what an object is for, to a reader and in a debugger; it must be a literal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/rtos/condition.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr uint32_t ZUVO_RTOS_NO_WAIT = 0;
inline constexpr uint32_t ZUVO_RTOS_WAIT_FOREVER = 0xFFFFFFFF;

// Waits until ready() holds. There is one monotonic deadline, which other wake-ups do not move,
// and ready() is asked once more when it passes.
template <typename Predicate>
bool timed_wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                uint32_t timeout, Predicate ready) {
  if (ready()) return true;
  if (timeout == ZUVO_RTOS_NO_WAIT) return false;
  if (timeout == ZUVO_RTOS_WAIT_FOREVER) {
    changed.wait(lock, ready);
    return true;
  }
  return changed.wait_for(lock, std::chrono::milliseconds{timeout}, ready);
}

// The same on the condition of the queues and the event groups.
template <typename Predicate>
bool timed_wait(rtos_condition& changed, std::unique_lock<std::mutex>& lock, uint32_t timeout,
                Predicate ready) {
  if (ready()) return true;
  if (timeout == ZUVO_RTOS_NO_WAIT) return false;
  if (timeout == ZUVO_RTOS_WAIT_FOREVER) return changed.wait_until(lock, std::nullopt, ready);
  return changed.wait_until(lock, rtos_condition::clock::now() + std::chrono::milliseconds{timeout},
                            ready);
}

// ---- Mutexes. Lock one with std::scoped_lock or std::unique_lock; to wait for a condition under
// it, use a std::condition_variable and timed_wait.

using sZUVO_RTOS_MUTEX = std::mutex;
using rtos_recursive_mutex = std::recursive_mutex;

inline sZUVO_RTOS_MUTEX zuvo_rtos_mutex_create(const char* /*name*/) { return {}; }
inline rtos_recursive_mutex zuvo_rtos_recursive_mutex_create() { return {}; }

// For a lock that does not follow a scope. A time-out other than the two constants is fatal.
eZUVO_ERR zuvo_rtos_mutex_get(sZUVO_RTOS_MUTEX& mutex, uint32_t timeout);
inline void zuvo_rtos_mutex_put(sZUVO_RTOS_MUTEX& mutex) { mutex.unlock(); }

// ---- Semaphores. Whoever takes a count may destroy the semaphore at once.

struct sZUVO_RTOS_SEM {
  const char* name;
  uint32_t count;
  std::mutex mutex;
  std::condition_variable given;
};

inline sZUVO_RTOS_SEM zuvo_rtos_sem_create(const char* name, uint32_t initial_count) {
  return {name, initial_count};
}

eZUVO_ERR zuvo_rtos_sem_get(sZUVO_RTOS_SEM& sem, uint32_t timeout);
void zuvo_rtos_sem_put(sZUVO_RTOS_SEM& sem);

// Holds one count of a semaphore that serves as a lock.
class sem_guard {
 public:
  explicit sem_guard(sZUVO_RTOS_SEM& sem) : sem_(sem) {
    zuvo_rtos_sem_get(sem_, ZUVO_RTOS_WAIT_FOREVER);
  }
  sem_guard(const sem_guard&) = delete;
  sem_guard& operator=(const sem_guard&) = delete;
  ~sem_guard() { zuvo_rtos_sem_put(sem_); }

 private:
  sZUVO_RTOS_SEM& sem_;
};

// ---- Event flags: how most protocol threads sleep.

enum eZUVO_RTOS_EVENT_OPTION : uint32_t {
  ZUVO_RTOS_OR = 0,         // wait for any bit of the mask; set: flags |= mask
  ZUVO_RTOS_OR_CLEAR = 1,   // ... and then clear the mask's bits
  ZUVO_RTOS_AND = 2,        // wait for all bits of the mask; set: flags &= mask
  ZUVO_RTOS_AND_CLEAR = 3,  // ... and then clear them
};

struct sZUVO_RTOS_EVENT {
  const char* name;
  uint32_t flags = 0;
  std::mutex mutex;
  rtos_condition changed;
};

inline sZUVO_RTOS_EVENT zuvo_rtos_event_create(const char* name) { return {name}; }

// Success or ZUVO_ERR_TIMEOUT; either way seen is the whole flag word, before any clearing.
eZUVO_ERR zuvo_rtos_event_get(sZUVO_RTOS_EVENT& event, uint32_t mask,
                              eZUVO_RTOS_EVENT_OPTION option, uint32_t& seen, uint32_t timeout);
void zuvo_rtos_event_set(sZUVO_RTOS_EVENT& event, uint32_t mask,
                         eZUVO_RTOS_EVENT_OPTION option = ZUVO_RTOS_OR);

// The usual wait: takes whichever bits of the mask are set. Gives 0 when the time runs out.
inline uint32_t event_take(sZUVO_RTOS_EVENT& event, uint32_t mask,
                           uint32_t timeout = ZUVO_RTOS_WAIT_FOREVER) {
  uint32_t seen = 0;
  zuvo_rtos_event_get(event, mask, ZUVO_RTOS_OR_CLEAR, seen, timeout);
  return seen & mask;
}

}  // namespace zarko
