#include "runtime/memory.h"

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos/sync.h"

namespace zarko {
namespace {

constexpr size_t most_size_classes = 10;
constexpr size_t membp_header_size = sizeof(void*);  // the address of the block's pool
constexpr size_t scratch_granule = 4;
constexpr size_t dma_alignment = 32;

struct scratch_region {
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("scratch");
  byte_span unused;
  bool ready = false;
};

immortal<scratch_region> scratch;

void* allocate_or_stop(size_t size) {
  void* memory = zuvo_rtos_mem_alloc(size);
  if (!memory) {
    ZUVO_LOG_CRITICAL(RTOS, ZUVO_ERR_NO_MEMORY, "Failed zuvo_rtos_mem_alloc - no memory!");
    zuvo_assert(assert_code_rtos, __func__, __LINE__);
  }
  return memory;
}

uintptr_t number_of(const void* address) { return reinterpret_cast<uintptr_t>(address); }

}  // namespace

void* zuvo_rtos_block_pool_get(const sZUVO_RTOS_BLOCK_POOL& pool) {
  return allocate_or_stop(pool.block_size);
}
void zuvo_rtos_block_pool_put(const sZUVO_RTOS_BLOCK_POOL&, void* block) {
  zuvo_rtos_mem_free(block);
}

void* zuvo_rtos_byte_pool_get(const rtos_byte_pool&, size_t size) { return allocate_or_stop(size); }
void zuvo_rtos_byte_pool_put(const rtos_byte_pool&, void* memory) { zuvo_rtos_mem_free(memory); }

eZUVO_ERR zuvo_rtos_membp_create(rtos_membp& pool, const char* name,
                                 std::span<const size_t> class_sizes) {
  if (class_sizes.size() > most_size_classes) {
    ZUVO_LOG_ERROR(RTOS, ZUVO_ERR_INVALID_PARAM, "zuvo_rtos_membp_create: num_pools: %d > %d",
                   static_cast<int>(class_sizes.size()), static_cast<int>(most_size_classes));
    return ZUVO_ERR_INVALID_PARAM;
  }
  for (int i = 1; i < std::ssize(class_sizes); ++i) {
    if (class_sizes[i] > class_sizes[i - 1]) continue;
    ZUVO_LOG_ERROR(
        RTOS, ZUVO_ERR_INVALID_PARAM,
        "zuvo_rtos_membp_create: block_size (%d) for pool: %d >= block_size (%d) for pool: %d",
        static_cast<int>(class_sizes[i - 1]), i - 1, static_cast<int>(class_sizes[i]), i);
    return ZUVO_ERR_INVALID_PARAM;
  }

  ZUVO_LOG_INFO(RTOS, "membp create: %s", name);
  pool = {{class_sizes.begin(), class_sizes.end()}, {}};
  for (const size_t size : class_sizes)
    pool.pools.push_back(zuvo_rtos_block_pool_create(name, membp_header_size + size));
  return ZUVO_SUCCESS;
}

void* zuvo_rtos_membp_alloc(const rtos_membp& pool, size_t size) {
  const auto size_class = std::ranges::lower_bound(pool.class_sizes, size);
  ZUVO_ASSERT(size_class != pool.class_sizes.end());
  const sZUVO_RTOS_BLOCK_POOL* blocks = &pool.pools[size_class - pool.class_sizes.begin()];
  auto* block = static_cast<uint8_t*>(zuvo_rtos_block_pool_get(*blocks));
  std::memcpy(block, &blocks, membp_header_size);
  ZUVO_LOG_DETAIL(RTOS, "MEMBP_ALLOC 0x%lx, size: %d bytes", number_of(block + membp_header_size),
                  static_cast<int>(size));
  return block + membp_header_size;
}

void zuvo_rtos_membp_free(void* memory) {
  ZUVO_LOG_DETAIL(RTOS, "MEMBP_FREE 0x%lx", number_of(memory));
  uint8_t* block = static_cast<uint8_t*>(memory) - membp_header_size;
  const sZUVO_RTOS_BLOCK_POOL* blocks = nullptr;
  std::memcpy(&blocks, block, membp_header_size);
  zuvo_rtos_block_pool_put(*blocks, block);
}

eZUVO_ERR zuvo_mem_util_init(byte_span region) {
  if (!region.data()) {
    ZUVO_LOG_ERROR(MEM_UTIL, ZUVO_ERR_FAILURE, "NULL base address in zuvo_mem_util_init call!");
    return ZUVO_ERR_FAILURE;
  }
  if (region.empty()) {
    ZUVO_LOG_ERROR(MEM_UTIL, ZUVO_ERR_FAILURE, "Invalid memory_size=0 in zuvo_mem_util_init call!");
    return ZUVO_ERR_FAILURE;
  }
  const std::scoped_lock lock{scratch->mutex};
  scratch->unused = region.first(region.size() - region.size() % scratch_granule);
  std::ranges::fill(scratch->unused, uint8_t{0});
  scratch->ready = true;
  return ZUVO_SUCCESS;
}

uint8_t* zuvo_mem_util_alloc_scratch(size_t size) {
  const std::scoped_lock lock{scratch->mutex};
  if (!scratch->ready) {
    ZUVO_LOG_ERROR(MEM_UTIL, ZUVO_ERR_NOT_READY, "Scratch is not initialized!");
    return nullptr;
  }
  uint8_t* memory = nullptr;
  if (size <= scratch->unused.size()) {
    size = zuvo_mem_util_align_up(size, scratch_granule);
    memory = scratch->unused.data();
    scratch->unused = scratch->unused.subspan(size);
  }
  ZUVO_LOG_DETAIL(MEM_UTIL, "SCRATCH MALLOC 0x%lx, size: 0x%lx", number_of(memory), size);
  return memory;
}

uint8_t* zuvo_mem_util_dma_malloc(size_t size) {
  auto* memory = static_cast<uint8_t*>(zuvo_mem_util_aligned_malloc(size, dma_alignment));
  ZUVO_LOG_DETAIL(MEM_UTIL, "DMA MALLOC 0x%lx, size: 0x%lx", number_of(memory), size);
  return memory;
}

void* zuvo_mem_util_aligned_malloc(size_t size, size_t alignment) {
  return std::aligned_alloc(alignment, zuvo_mem_util_align_up(size, alignment));
}

void zuvo_mem_util_aligned_free(void* memory) { std::free(memory); }

}  // namespace zarko
