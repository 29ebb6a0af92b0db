// The replacement operator new behind allocations.h.
#include "tests/support/allocations.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, while Clang is asked through __has_feature.
#define ZARKO_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZARKO_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef ZARKO_COUNTS_ALLOCATIONS
#define ZARKO_COUNTS_ALLOCATIONS 1
#endif

namespace zarko::test {
namespace {

std::atomic<bool> counting = false;
std::atomic<uint64_t> allocations = 0;
// Set while nothing is counted, and without allocating.
std::array<std::string_view, 4> counted_threads;

}  // namespace

bool can_count_allocations() { return ZARKO_COUNTS_ALLOCATIONS; }

void start_counting_allocations(std::initializer_list<std::string_view> thread_names) {
  counting = false;
  counted_threads = {};
  // A fifth name and those after it are dropped. The views are kept, not the text, so the names
  // must outlive the counting.
  std::copy_n(thread_names.begin(), std::min(thread_names.size(), counted_threads.size()),
              counted_threads.begin());
  allocations = 0;
  // Set last, so that a thread whose acquiring load reads this true also sees the names and the
  // zero written before it.
  counting = true;
}

uint64_t stop_counting_allocations() {
  counting = false;
  return allocations;
}

#if ZARKO_COUNTS_ALLOCATIONS
namespace {

bool on_counted_thread() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return false;
  for (const std::string_view counted : counted_threads) {
    // Every name starts with an empty string, so without the first check an unused slot would
    // count all threads.
    if (!counted.empty() && std::string_view{name}.starts_with(counted)) return true;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_acquire) && on_counted_thread()) ++allocations;
  // malloc(0) may return null, which would pass for a lack of memory here, so at least one byte is
  // asked for.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc{};
}

}  // namespace
#endif

}  // namespace zarko::test

#if ZARKO_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) { return zarko::test::allocate(size); }
void* operator new[](std::size_t size) { return zarko::test::allocate(size); }
// Memory from the operators above comes from malloc, so each form of delete has to give it back
// with free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#endif
