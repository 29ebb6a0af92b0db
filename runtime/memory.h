// The RTOS layer's pools, the start-up scratch region and aligned memory.
//
// The pools are thin: they draw on the heap and have no limit, and running out of memory is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// Null when there is no memory.
inline void* zuvo_rtos_mem_alloc(size_t size) { return std::malloc(size); }
inline void zuvo_rtos_mem_free(void* memory) { std::free(memory); }

inline void* zuvo_rtos_memset(void* to, int value, size_t size) {
  return std::memset(to, value, size);
}
inline void* zuvo_rtos_memcpy(void* to, const void* from, size_t size) {
  return std::memcpy(to, from, size);
}
inline int zuvo_rtos_memcmp(const void* a, const void* b, size_t size) {
  return std::memcmp(a, b, size);
}

// alignment is a power of two.
constexpr size_t zuvo_mem_util_align_up(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

inline uint8_t* align_address(uint8_t* address, size_t alignment) {
  const auto number = reinterpret_cast<uintptr_t>(address);
  return address + (zuvo_mem_util_align_up(number, alignment) - number);
}

// As much of an address as a log line shows.
inline uint32_t low_word(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// ---- Pools

inline constexpr uint32_t pool_unlimited = 0xFFFFFFFF;

struct sZUVO_RTOS_BLOCK_POOL {
  const char* name;
  size_t block_size;
};

constexpr sZUVO_RTOS_BLOCK_POOL zuvo_rtos_block_pool_create(const char* name, size_t block_size) {
  return {name, zuvo_mem_util_align_up(block_size, 4)};
}
void* zuvo_rtos_block_pool_get(const sZUVO_RTOS_BLOCK_POOL& pool);
void zuvo_rtos_block_pool_put(const sZUVO_RTOS_BLOCK_POOL& pool, void* block);
constexpr uint32_t zuvo_rtos_block_pool_get_info(const sZUVO_RTOS_BLOCK_POOL&) {
  return pool_unlimited;
}

struct rtos_byte_pool {
  const char* name;
};

constexpr rtos_byte_pool zuvo_rtos_byte_pool_create(const char* name) { return {name}; }
void* zuvo_rtos_byte_pool_get(const rtos_byte_pool& pool, size_t size);
void zuvo_rtos_byte_pool_put(const rtos_byte_pool& pool, void* memory);
constexpr uint32_t zuvo_rtos_byte_pool_get_info(const rtos_byte_pool&) { return pool_unlimited; }

// A block pool for each of up to ten size classes. It must outlive its blocks.
struct rtos_membp {
  std::vector<size_t> class_sizes;
  std::vector<sZUVO_RTOS_BLOCK_POOL> pools;
};

// The sizes must be strictly increasing.
eZUVO_ERR zuvo_rtos_membp_create(rtos_membp& pool, const char* name,
                                 std::span<const size_t> class_sizes);

// A request above the largest class is fatal.
void* zuvo_rtos_membp_alloc(const rtos_membp& pool, size_t size);
void zuvo_rtos_membp_free(void* memory);

// ---- Scratch: memory that is handed out at start-up and never comes back.

inline constexpr size_t scratch_region_size = 281'600;

eZUVO_ERR zuvo_mem_util_init(byte_span region);

// Zeroed and aligned to 4; null when the region is used up.
uint8_t* zuvo_mem_util_alloc_scratch(size_t size);

// ---- Aligned memory. Both give null when there is none.

// Aligned to 32, for the life of the process.
uint8_t* zuvo_mem_util_dma_malloc(size_t size);

void* zuvo_mem_util_aligned_malloc(size_t size, size_t alignment);
void zuvo_mem_util_aligned_free(void* memory);

struct aligned_deleter {
  void operator()(void* memory) const { zuvo_mem_util_aligned_free(memory); }
};

template <typename T>
using aligned_ptr = std::unique_ptr<T, aligned_deleter>;

}  // namespace zarko
