// The replacement operator new behind allocations.h.
#include "tests/transport/media/allocations.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARKO_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Tested on a nested line because a compiler without __has_feature could not parse the call in the
// condition above.
#define ZARKO_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef ZARKO_COUNTS_ALLOCATIONS
#define ZARKO_COUNTS_ALLOCATIONS 1
#endif

namespace zarko::test {
namespace {

// Atomic because the test's thread switches it while the packet threads read it.
std::atomic<bool> counting = false;
std::atomic<uint64_t> allocations = 0;

}  // namespace

bool can_count_allocations() { return ZARKO_COUNTS_ALLOCATIONS; }

void start_counting_allocations() {
  // Cleared before counting starts, so that no allocation of the new run is wiped out.
  allocations = 0;
  counting = true;
}

uint64_t stop_counting_allocations() {
  counting = false;
  return allocations;
}

#if ZARKO_COUNTS_ALLOCATIONS
namespace {

// The thread names as the system keeps them, cut to 15 characters.
bool on_packet_thread() {
  char name[16] = {};
  // A thread whose name can't be read is left uncounted.
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return false;
  return std::strcmp(name, "vgmac_rx") == 0 || std::strcmp(name, "mgmt_zarko_data") == 0;
}

void* allocate(std::size_t size) {
  // The flag comes first, so the name is looked up only while counting.
  if (counting.load(std::memory_order_relaxed) && on_packet_thread()) ++allocations;
  // malloc may return null for a size of 0, which would look like a failure here; operator new
  // must give a real pointer.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc{};
}

}  // namespace
#endif

}  // namespace zarko::test

#if ZARKO_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) { return zarko::test::allocate(size); }
void* operator new[](std::size_t size) { return zarko::test::allocate(size); }
// The memory comes from malloc, so each form of delete has to be replaced as well and hand it to
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#endif
