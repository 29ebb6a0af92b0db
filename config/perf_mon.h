// The performance monitor: session counters that components update as they run, served to an
// outside provider through the pipe "zarko_perf_<process id>".
//
// It is active only in the host role, with "zarko.enable_perf_mon" set and the provider installed.
// Otherwise an update is accepted and dropped, at the cost of one atomic load.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/status.h"

namespace zarko {

enum eZUVO_PERF_MON_CATEGORY : uint32_t {
  ZUVO_PERF_MON_CATEGORY_GENERAL = 0,
  ZUVO_PERF_MON_CATEGORY_NETWORK = 1,
  ZUVO_PERF_MON_CATEGORY_AUDIO = 2,
  ZUVO_PERF_MON_CATEGORY_IMG_ENCODER = 3,
  ZUVO_PERF_MON_CATEGORY_USB = 4,
  ZUVO_PERF_MON_CATEGORY_DESC = 5,
  ZUVO_PERF_MON_CATEGORY_FRONTEND = 6,
};

// The counters as they go through the pipe; perf_mon.cpp has the layout.
using sZUVO_PERF_MON_SNAPSHOT = std::array<uint8_t, 268>;

// Once each, at the end of start-up and at exit, on the same thread.
eZUVO_ERR zuvo_mgmt_perf_mon_start();
eZUVO_ERR zuvo_mgmt_perf_mon_stop();

// Stores a counter, cut to its field's width; audio counters 0 and 1 are added to instead.
// ZUVO_ERR_NOT_READY before start, ZUVO_ERR_INVALID_PARAM for an unknown counter. Any thread.
eZUVO_ERR zuvo_mgmt_perf_mon_value_set(eZUVO_PERF_MON_CATEGORY category, uint32_t counter,
                                       uint64_t value);

// A consistent copy of the counters. Any thread.
sZUVO_PERF_MON_SNAPSHOT mgmt_perf_mon_update_shared_memory();

}  // namespace zarko
