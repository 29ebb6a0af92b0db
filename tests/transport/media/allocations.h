// Counts the heap allocations that the packet threads make, by replacing the global operator new
// of the test program. Under the sanitizers, which have their own, nothing is counted.
#pragma once

#include <cstdint>

namespace zarko::test {

// Whether this build counts at all.
bool can_count_allocations();

// Counts on "vgmac_rx" and the two "mgmt_zarko_data" threads from now on, starting at 0.
void start_counting_allocations();

// Stops, and gives the count.
uint64_t stop_counting_allocations();

}  // namespace zarko::test
