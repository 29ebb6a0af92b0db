// Threads and the two-phase start: every thread is registered while the library is constructed,
// and none runs until zuvo_rtos_open starts them all. Registering one later is fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/status.h"

namespace zarko {

struct sZUVO_RTOS_THREAD;

struct sZUVO_RTOS_THREAD_PARAMS {
  std::string name;
  uint32_t priority = 5;       // 0 is the highest, 31 the lowest
  uint32_t stack_size = 4096;  // a thread gets at least 1 MiB, whatever it asks for
  std::function<void()> entry;
};

// Each once in a process, in this order.
eZUVO_ERR zuvo_rtos_init();
eZUVO_ERR zuvo_rtos_open();

bool zuvo_rtos_is_initialized();
bool zuvo_rtos_is_opened();

// Extra text for the start-up report; this platform has none.
inline const char* zuvo_rtos_get_info_string() { return nullptr; }

// The layer owns the record.
sZUVO_RTOS_THREAD& zuvo_rtos_thread_create(sZUVO_RTOS_THREAD_PARAMS params);

// Both cancel the thread; delete also forgets it.
void zuvo_rtos_thread_terminate(sZUVO_RTOS_THREAD& thread);
void zuvo_rtos_thread_delete(sZUVO_RTOS_THREAD& thread);

// Null is the calling thread. There are seven classes of priority, and one reads back as the top of
// its class's range: 0, 5, 10, 15, 20, 25 or 31. It is applied as far as the system permits.
void zuvo_rtos_thread_set_priority(sZUVO_RTOS_THREAD* thread, uint32_t priority);
uint32_t zuvo_rtos_thread_get_priority(const sZUVO_RTOS_THREAD* thread);

// Not provided: both give ZUVO_ERR_NOT_SUPPORTED.
eZUVO_ERR zuvo_rtos_thread_suspend(sZUVO_RTOS_THREAD& thread);
eZUVO_ERR zuvo_rtos_thread_resume(sZUVO_RTOS_THREAD& thread);

void zuvo_rtos_thread_sleep(uint32_t ms);
void zuvo_rtos_thread_yield();
uint32_t zuvo_rtos_thread_get_id();

// Starts a thread at once, outside the two-phase start; nobody joins it.
void start_service_thread(sZUVO_RTOS_THREAD_PARAMS params);

// There are no interrupts here, so a caller may always block.
constexpr bool zuvo_rtos_in_isr() { return false; }
constexpr bool zuvo_rtos_in_thread_context() { return true; }

// One process-wide, recursive lock stands in for masking interrupts.
uint32_t zuvo_rtos_int_lock();
void zuvo_rtos_int_unlock();

}  // namespace zarko
