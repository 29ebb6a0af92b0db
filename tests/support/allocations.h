// Counts the heap allocations that some threads make, by replacing the global operator new of the
// test program. Under the sanitizers, which have their own, nothing is counted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace zarko::test {

// Whether this build counts at all.
bool can_count_allocations();

// Counts from now on, starting at 0, on the threads whose names begin with one of these; the system
// keeps only the first 15 characters of a name.
void start_counting_allocations(std::initializer_list<std::string_view> thread_names);

// Stops, and gives the count.
uint64_t stop_counting_allocations();

}  // namespace zarko::test
