// The trace route: on each trigger the thread "mgmt_trace_route_thread" traces the way to the
// session's peer and logs every hop. IPv4 only: in the other IP modes these calls succeed and do
// nothing.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace zarko {

enum class trace_route_outcome : uint32_t {
  completed = 1,
  invalid_address = 2,  // the peer's address is not an IPv4 address
  failed = 4,           // a socket call failed, as it does without the right to open raw sockets
};

// Called on the trace route's thread after each trace.
using trace_route_cback = void (*)(void* context, trace_route_outcome outcome);

// Once, at start-up; a second call gives ZUVO_ERR_NOT_READY, as do the others before it.
eZUVO_ERR zuvo_mgmt_trace_route_init();

// ZUVO_ERR_NO_ROOM when 16 are registered.
eZUVO_ERR zuvo_mgmt_trace_route_register_cback(trace_route_cback callback, void* context);

// Asks for one trace and returns at once. A trigger during a trace is dropped.
eZUVO_ERR zuvo_mgmt_trace_route_start();

}  // namespace zarko
