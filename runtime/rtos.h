// The RTOS layer: the one small interface through which every component gets threads, locks,
// queues, timers and time. All times are milliseconds unless a name says otherwise.
//
// An object is made by its create function and deleted by its destructor:
//
//   struct control_block {
//     sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("pri");
//     sZUVO_RTOS_EVENT events = zuvo_rtos_event_create("mgmt_sys");
//   };
#pragma once

#include "runtime/rtos/clock.h"
#include "runtime/rtos/queue.h"
#include "runtime/rtos/sync.h"
#include "runtime/rtos/thread.h"
#include "runtime/rtos/timer.h"
