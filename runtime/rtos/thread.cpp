// The thread layer over POSIX threads. "thread mutex" guards the list of registered threads.

#include "runtime/rtos/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <list>
#include <thread>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos/sync.h"

namespace zarko {

// One thread's record. The new thread gets its address and callers keep a reference to it, so it
// lives in a list node that never moves.
struct sZUVO_RTOS_THREAD {
  sZUVO_RTOS_THREAD_PARAMS params;
  std::atomic<uint32_t> priority;
  // Zero until the thread runs; a priority set before that is only stored, and run_thread applies
  // it.
  std::atomic<uint32_t> id = 0;  // set by the thread itself
  // Guarded by the layer's mutex. Empty before start() and again after a terminate.
  std::optional<pthread_t> handle;
};

namespace {

constexpr size_t smallest_stack = 1 << 20;
// Linux allows 16 bytes with the terminator, and pthread_setname_np rejects a longer name outright
// instead of cutting it.
constexpr size_t longest_system_name = 15;

struct priority_class {
  uint32_t lowest_priority;
  int niceness;
};

// Rows must stay in ascending order, since class_of takes the first that fits. A lower number is
// more urgent.
constexpr std::array<priority_class, 7> priority_classes{
    {{0, -10}, {5, -4}, {10, -2}, {15, 0}, {20, 2}, {25, 4}, {31, 19}}};
constexpr uint32_t normal_priority = 15;

struct thread_layer {
  std::atomic<bool> initialized = false;
  std::atomic<bool> opened = false;
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("thread mutex");
  std::list<sZUVO_RTOS_THREAD> registered;
  std::list<sZUVO_RTOS_THREAD>
      others;  // service threads, and deleted ones that may yet be unwinding
  rtos_recursive_mutex interrupt_lock = zuvo_rtos_recursive_mutex_create();
};

// Built on first use: the event log starts its writer before anything is initialised.
thread_layer& layer() {
  static immortal<thread_layer> instance;
  return *instance;
}

thread_local sZUVO_RTOS_THREAD* this_thread = nullptr;  // null on the host application's threads
// Each such thread remembers its own value, as it has no record to hold it.
thread_local uint32_t foreign_thread_priority = normal_priority;

// The search leaves out the last row, so its end is that row and the result is always valid: 7
// passes 0 and 5 and gives {10, -2}, while 40 gives {31, 19}.
const priority_class& class_of(uint32_t priority) {
  return *std::find_if(priority_classes.begin(), priority_classes.end() - 1,
                       [&](const priority_class& row) { return priority <= row.lowest_priority; });
}

// Raising a priority takes a privilege that most users lack; the thread then runs as it is.
void apply_priority(uint32_t thread_id, uint32_t priority) {
  // On Linux niceness belongs to the single thread, so a thread id here leaves the rest of the
  // process alone.
  setpriority(PRIO_PROCESS, thread_id, class_of(priority).niceness);
}

void* run_thread(void* record) {
  this_thread = static_cast<sZUVO_RTOS_THREAD*>(record);
  // The id is stored before the priority is read: a zuvo_rtos_thread_set_priority that still found
  // id 0 has already stored its priority, and the next line picks it up.
  this_thread->id = zuvo_rtos_thread_get_id();
  apply_priority(this_thread->id, this_thread->priority);
  pthread_setname_np(pthread_self(),
                     this_thread->params.name.substr(0, longest_system_name).c_str());
  this_thread->params.entry();
  return nullptr;
}

// The caller holds the layer's mutex, which guards handle; the new thread may already be running
// before handle is set.
void start(sZUVO_RTOS_THREAD& thread) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Zero keeps the system's default size; any other is raised to at least 1 MiB, so 4096 becomes
  // 1048576.
  if (thread.params.stack_size != 0) {
    pthread_attr_setstacksize(&attributes,
                              std::max<size_t>(thread.params.stack_size, smallest_stack));
  }
  pthread_t handle;
  const int error = pthread_create(&handle, &attributes, run_thread, &thread);
  pthread_attr_destroy(&attributes);
  if (error != 0) zuvo_assert(assert_code_threads, __func__, __LINE__);
  // Nothing joins these threads, so each must free its own resources when it ends.
  pthread_detach(handle);
  thread.handle = handle;
}

sZUVO_RTOS_THREAD& add_record(std::list<sZUVO_RTOS_THREAD>& list, sZUVO_RTOS_THREAD_PARAMS params) {
  // Built in place and then filled, because the atomics make a record impossible to copy or move.
  // The caller holds the mutex.
  sZUVO_RTOS_THREAD& thread = list.emplace_back();
  thread.priority = params.priority;
  thread.params = std::move(params);
  return thread;
}

[[noreturn]] void stop_for_misuse(const char* text, const char* function, int line) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  zuvo_assert(assert_code_rtos, function, line);
}

}  // namespace

eZUVO_ERR zuvo_rtos_init() {
  // The exchange lets exactly one of several racing callers through.
  if (layer().initialized.exchange(true)) {
    stop_for_misuse("zuvo_rtos_init() can be only called once!\n", __func__, __LINE__);
  }
  std::array<char, 64> version{};
  confstr(_CS_GNU_LIBPTHREAD_VERSION, version.data(), version.size());
  ZUVO_LOG_INFO(RTOS, "PTHREAD version   = %s", version.data());
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_rtos_open() {
  // Before initialisation the exchange is not reached, so opened stays false. It is set before the
  // first thread starts, so a thread that tries to create another is already refused.
  if (!layer().initialized || layer().opened.exchange(true)) {
    stop_for_misuse("zuvo_rtos_open() can be only called once after calling zuvo_rtos_init()!\n",
                    __func__, __LINE__);
  }
  const std::scoped_lock lock{layer().mutex};
  int number = 0;
  for (sZUVO_RTOS_THREAD& thread : layer().registered) {
    start(thread);
    ++number;
    ZUVO_LOG_DETAIL(RTOS, "thread_name: %d is %s", number, thread.params.name.c_str());
  }
  return ZUVO_SUCCESS;
}

bool zuvo_rtos_is_initialized() { return layer().initialized; }
bool zuvo_rtos_is_opened() { return layer().opened; }

// Only registers the thread; zuvo_rtos_open starts it, in order of creation.
sZUVO_RTOS_THREAD& zuvo_rtos_thread_create(sZUVO_RTOS_THREAD_PARAMS params) {
  if (!layer().initialized) {
    stop_for_misuse("zuvo_rtos_init() must be called before creating threads\n", __func__,
                    __LINE__);
  }
  if (layer().opened) {
    ZUVO_LOG_CRITICAL(RTOS, ZUVO_ERR_NOT_READY,
                      "Zuvo_rtos_thread_create() can NOT be called after zuvo_rtos is opened!");
    zuvo_rtos_thread_sleep(100);
    zuvo_assert(assert_code_rtos, __func__, __LINE__);
  }
  const std::scoped_lock lock{layer().mutex};
  return add_record(layer().registered, std::move(params));
}

// Starts the thread at once and checks neither flag, so it works before zuvo_rtos_init and after
// zuvo_rtos_open.
void start_service_thread(sZUVO_RTOS_THREAD_PARAMS params) {
  const std::scoped_lock lock{layer().mutex};
  start(add_record(layer().others, std::move(params)));
}

void zuvo_rtos_thread_terminate(sZUVO_RTOS_THREAD& thread) {
  const std::scoped_lock lock{layer().mutex};
  // Only a request: the thread may run on to its next cancellation point and then unwind, so its
  // record must remain.
  if (thread.handle) pthread_cancel(*thread.handle);
  thread.handle.reset();
}

void zuvo_rtos_thread_delete(sZUVO_RTOS_THREAD& thread) {
  // Must come before the lock below, since it takes the same non-recursive mutex.
  zuvo_rtos_thread_terminate(thread);
  const std::scoped_lock lock{layer().mutex};
  auto& registered = layer().registered;
  const auto place =
      std::ranges::find_if(registered, [&](const auto& other) { return &other == &thread; });
  ZUVO_ASSERT(place != registered.end());
  // Splicing relinks the node without moving the record, so this_thread stays valid while the
  // thread unwinds. Off the registered list, a thread deleted before zuvo_rtos_open is never
  // started.
  layer().others.splice(layer().others.end(), registered, place);
}

void zuvo_rtos_thread_set_priority(sZUVO_RTOS_THREAD* thread, uint32_t priority) {
  // Null means the calling thread; if that has no record either, the thread-local value is used.
  if (!thread) thread = this_thread;
  if (!thread) {
    foreign_thread_priority = priority;
    apply_priority(zuvo_rtos_thread_get_id(), priority);
    return;
  }
  thread->priority = priority;
  if (thread->id != 0) apply_priority(thread->id, priority);
}

uint32_t zuvo_rtos_thread_get_priority(const sZUVO_RTOS_THREAD* thread) {
  if (!thread) thread = this_thread;
  // Gives the class's bound, not the number that was set: after setting 7 it reads 10.
  return class_of(thread ? thread->priority.load() : foreign_thread_priority).lowest_priority;
}

eZUVO_ERR zuvo_rtos_thread_suspend(sZUVO_RTOS_THREAD&) {
  ZUVO_LOG_CRITICAL(RTOS, ZUVO_ERR_NOT_SUPPORTED, "zuvo_rtos_thread_suspend() not implemented!");
  return ZUVO_ERR_NOT_SUPPORTED;
}

eZUVO_ERR zuvo_rtos_thread_resume(sZUVO_RTOS_THREAD&) {
  ZUVO_LOG_CRITICAL(RTOS, ZUVO_ERR_NOT_SUPPORTED, "zuvo_rtos_thread_resume() not implemented!");
  return ZUVO_ERR_NOT_SUPPORTED;
}

void zuvo_rtos_thread_sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds{ms});
}
void zuvo_rtos_thread_yield() { std::this_thread::yield(); }
// The kernel's thread id, which setpriority needs; a pthread_t would not do.
uint32_t zuvo_rtos_thread_get_id() { return static_cast<uint32_t>(gettid()); }

// Excludes only threads that take this same lock. It nests within one thread, which must unlock
// once for each lock; the result is always 1.
uint32_t zuvo_rtos_int_lock() {
  layer().interrupt_lock.lock();
  return 1;
}

void zuvo_rtos_int_unlock() { layer().interrupt_lock.unlock(); }

}  // namespace zarko
