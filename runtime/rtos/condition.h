// The condition on which queues and event groups sleep: a waiter re-checks state that a mutex
// guards, and whoever changes that state lets go of the mutex and then wakes every waiter.
//
// It stands where std::condition_variable would, for the hand-offs on which the protocol threads
// pass work on. Woken there, a waiter takes the mutex back as if others wanted it too, and so pays
// a system call to let go of it even when none does; here it takes and leaves the mutex as anyone
// would, and a wake with nobody waiting costs no system call either. Because waiters are woken
// after the lock is let go, an object with such a condition must outlive every thread that uses
// it: the queues and event groups are all made at start-up and kept. A semaphore, which a waiter
// may destroy as soon as it has its count, keeps std::condition_variable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zarko {

class rtos_condition {
 public:
  using clock = std::chrono::steady_clock;

  // Holds `lock` on entry and on return. True once ready() holds; false if it still does not when
  // the deadline (none: no limit) has passed, at which point it is asked once more.
  template <typename Predicate>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::optional<clock::time_point> deadline,
                  Predicate ready) {
    while (!ready()) {
      std::optional<clock::duration> left;
      if (deadline) {
        left = *deadline - clock::now();
        if (*left <= clock::duration::zero()) return ready();
      }
      const uint32_t seen = generation_.load();
      waiters_.fetch_add(1);
      lock.unlock();
      sleep_while_unchanged(seen, left);
      waiters_.fetch_sub(1);
      lock.lock();
    }
    return true;
  }

  // Call them after letting go of the mutex under which the state changed.
  void notify_one() { notify(1); }
  void notify_all() { notify(all); }

 private:
  static constexpr uint32_t all = 0x7FFFFFFF;

  void notify(uint32_t sleepers) {
    generation_.fetch_add(1);
    if (waiters_.load() != 0) wake(sleepers);
  }

  // Returns at once if the generation is no longer `seen`; may also return early for no reason.
  void sleep_while_unchanged(uint32_t seen, std::optional<clock::duration> left);
  void wake(uint32_t sleepers);

  std::atomic<uint32_t> generation_ = 0;  // the word that sleepers sleep on
  std::atomic<uint32_t> waiters_ = 0;
};

}  // namespace zarko
