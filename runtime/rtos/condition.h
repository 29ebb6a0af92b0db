// The condition on which queues and event groups sleep: a waiter re-checks state that a mutex
// guards, and whoever changes that state lets go of the mutex and then wakes the waiters.
//
// It stands where std::condition_variable would, for the hand-offs on which the protocol threads
// pass work on, and it is made so that a wake-up costs a system call only when a waiter has said
// that it goes to sleep since the last one: a post into a queue whose reader is awake, or already
// woken and on its way back to the lock, costs one load. Because waiters are woken after the lock
// is let go, an object with such a condition must outlive every thread that uses it: the queues
// and event groups are all made at start-up and kept. A semaphore, which a waiter may destroy as
// soon as it has its count, keeps std::condition_variable.
//
// One word holds it all: a generation in the upper 31 bits and, in the lowest, `sleeping`, set
// by a waiter that is about to sleep. The waiter sets the bit while it holds the lock, notes the
// word and sleeps in the kernel for as long as the word still reads so. The notifier reads the
// word after letting go of the lock; if the bit is clear it has nothing to do. Otherwise it first
// clears the bit and moves the generation on, in one step, and then wakes every sleeper.
//
// No wake-up is lost. A waiter that finds its state unready and a notifier that changes that state
// both hold the lock, so one of them comes first. If the notifier does, the waiter sees the new
// state and does not sleep. If the waiter does, its bit was set before the notifier took the lock,
// and so before the notifier reads the word; the notifier reads the bit, or a word in which a later
// notifier has cleared it. Whichever notifier clears the bit has by then changed the word that the
// waiter noted, and wakes only afterwards: a waiter not yet in the kernel finds the word changed
// and does not sleep, and one already there is woken. Were the notifier to wake first and change
// the word after, a waiter that came into the kernel between the two would sleep on a word that
// no longer has the bit, and no later notifier would wake it.
//
// A cleared bit says nothing of how many slept, so every sleeper is woken; those that find nothing
// for them take the lock, see their state and announce themselves again. A queue has one reader
// as a rule, and an event group wakes all its waiters in any case. The generation wraps after 2^31
// wake-ups; a waiter would have to be held off its sleep for all of them to miss one.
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
      const uint32_t seen = word_.fetch_or(sleeping) | sleeping;
      lock.unlock();
      sleep_while_unchanged(seen, left);
      lock.lock();
    }
    return true;
  }

  // Call them after letting go of the mutex under which the state changed. Both wake every
  // sleeper; the two names say what the caller's change can do.
  void notify_one() { notify(); }
  void notify_all() { notify(); }

  // For tests that must bring about one interleaving of a waiter and a notifier: a waiter calls
  // `before_sleep` between announcing itself and its sleep, and a notifier calls `between_steps`
  // between moving the generation on and its wake-up. Null in the product.
  struct race_hooks {
    void (*before_sleep)() = nullptr;
    void (*between_steps)() = nullptr;
  };
  static void set_race_hooks(race_hooks hooks);

 private:
  static constexpr uint32_t sleeping = 1;

  void notify() {
    const uint32_t seen = word_.load();
    if ((seen & sleeping) != 0) wake_sleepers(seen);
  }

  // Returns at once if the word no longer reads `seen`; may also return early for no reason.
  void sleep_while_unchanged(uint32_t seen, std::optional<clock::duration> left);
  void wake_sleepers(uint32_t seen);

  std::atomic<uint32_t> word_ = 0;  // generation << 1 | sleeping; the word that sleepers sleep on
};

}  // namespace zarko
