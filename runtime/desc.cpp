// The two descriptor pools. Each keeps its free descriptors in a ring, so getting and putting take
// constant time, and its buffers in one region, so an address finds its descriptor by a division.
// "desc sem" guards the rings; the regions never change after start-up.

#include "runtime/desc.h"

#include <sanitizer/asan_interface.h>

#include <array>
#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/memory.h"
#include "runtime/rtos/sync.h"

namespace zarko {
namespace {

constexpr uint16_t marker_free = 0x55AA;
constexpr uint16_t marker_handed_out = 0xAA55;
constexpr uint32_t low_water_mark = 20;
constexpr size_t scratch_alignment = 32;
constexpr size_t scratch_slack = 47;

struct desc_pool {
  eZUVO_DESC_TYPE type;
  std::span<sZUVO_DESC> descriptors;
  byte_span buffers;
  uint32_t buffer_size = 0;
  std::span<sZUVO_DESC*> ring;  // one slot more than there are descriptors
  size_t put_index = 0;
  size_t get_index = 0;
  std::atomic<uint32_t> free_count = 0;  // also read without the semaphore
  uint32_t underflows = 0;

  size_t after(size_t index) const { return index + 1 == ring.size() ? 0 : index + 1; }
  bool holds(const uint8_t* address) const {
    return std::less_equal{}(buffers.data(), address) &&
           std::less{}(address, buffers.data() + buffers.size());
  }
};

struct sZUVO_DESC_POOLS {
  sZUVO_RTOS_SEM sem = zuvo_rtos_sem_create("desc sem", 1);
  std::array<desc_pool, 2> of_type{{{ZUVO_DESC_TYPE_SMALL}, {ZUVO_DESC_TYPE_LARGE}}};
  std::atomic<void (*)(eZUVO_DESC_TYPE, uint32_t)> monitor = nullptr;
};

immortal<sZUVO_DESC_POOLS> pools;

// A free buffer is poisoned, or the pool would hide every overrun and late use from the sanitizer.
void make_free(desc_pool& pool, sZUVO_DESC& desc) {
  desc.flags = sZUVO_DESC::last;
  desc.user_word = 0;
  desc.chain_length = 0;
  desc.marker = marker_free;
  desc.flags2.store(pool.type == ZUVO_DESC_TYPE_LARGE ? sZUVO_DESC::large : 0,
                    std::memory_order_relaxed);
  desc.next = nullptr;
  desc.data_start = desc.buffer_start;
  desc.resize(pool.buffer_size);
  ASAN_POISON_MEMORY_REGION(desc.buffer_start, pool.buffer_size);

  pool.ring[pool.put_index] = &desc;
  pool.put_index = pool.after(pool.put_index);
  ++pool.free_count;
}

sZUVO_DESC& take_free(desc_pool& pool) {
  sZUVO_DESC& desc = *std::exchange(pool.ring[pool.get_index], nullptr);
  pool.get_index = pool.after(pool.get_index);
  --pool.free_count;

  ZUVO_ASSERT(!(desc.flags & sZUVO_DESC::in_use));
  // Either means that somebody wrote to the descriptor after putting it.
  if (desc.marker != marker_free) std::printf("New descriptor has not been initialized!!!\n");
  if (desc.data_start != desc.buffer_start) {
    std::printf("Initialized descriptor has start address != absolute address!!!\n");
  }
  desc.flags |= sZUVO_DESC::in_use;
  desc.marker = marker_handed_out;
  ASAN_UNPOISON_MEMORY_REGION(desc.buffer_start, pool.buffer_size);
  return desc;
}

void fill(desc_pool& pool) {
  pool.buffer_size = static_cast<uint32_t>(pool.buffers.size() / pool.descriptors.size());
  uint8_t* buffer = pool.buffers.data();
  for (sZUVO_DESC& desc : pool.descriptors) {
    desc.buffer_start = buffer;
    buffer += pool.buffer_size;
    make_free(pool, desc);
  }
}

// Takes count objects from the front of the memory.
template <typename T>
std::span<T> carve(uint8_t*& memory, size_t count) {
  memory = align_address(memory, alignof(T));
  // T may itself be a pointer.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  T* first = new (std::exchange(memory, memory + count * sizeof(T))) T[count]{};
  return {first, count};
}

void dump(const desc_pool& pool) {
  ZUVO_LOG_INFO(DESC, "%s", pool.type == ZUVO_DESC_TYPE_SMALL ? "SMALL BUFFER" : "LARGE BUFFER");
  ZUVO_LOG_INFO(DESC, "Base:      0x%08x Buf Size:  %-8lu", low_word(pool.buffers.data()),
                size_t{pool.buffer_size});
  ZUVO_LOG_INFO(DESC, "Put Index: %-8lu   Get Index: %-8lu", pool.put_index, pool.get_index);
  ZUVO_LOG_INFO(DESC, "Allocated: %-8lu   Available: %-8lu   Underflow: %-8lu",
                pool.descriptors.size(), size_t{pool.free_count}, size_t{pool.underflows});
  if (!event_is_logged(ZUVO_EVENT_CAT_DESC, ZUVO_EVENT_LEVEL_DETAIL)) return;
  for (size_t slot = 0; slot < pool.ring.size(); ++slot) {
    ZUVO_LOG_DETAIL(DESC, "Word[%d]: 0x%08x", static_cast<int>(slot), low_word(pool.ring[slot]));
  }
}

}  // namespace

eZUVO_ERR zuvo_desc_init(const sZUVO_DESC_INIT_PARAMS& params) {
  if (!params.small_size || !params.small_count || !params.large_size || !params.large_count) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  auto& [small, large] = pools->of_type;
  if (!small.ring.empty()) {
    std::printf("Double init!!\n");
    return ZUVO_ERR_NOT_READY;
  }

  const size_t large_bytes = size_t{params.large_size} * params.large_count;
  uint8_t* large_region = zuvo_mem_util_dma_malloc(large_bytes);
  if (!large_region) {
    ZUVO_LOG_CRITICAL(DESC, ZUVO_ERR_NO_MEMORY,
                      "ERROR: Cannot allocate memory!  Size required: %d bytes",
                      static_cast<int>(large_bytes));
    ZUVO_FATAL();
  }

  const size_t small_bytes = size_t{params.small_size} * params.small_count;
  const size_t count = size_t{params.small_count} + params.large_count;
  const size_t scratch_bytes =
      count * sizeof(sZUVO_DESC) + small_bytes + (count + 2) * sizeof(void*) + scratch_slack;
  uint8_t* scratch = zuvo_mem_util_alloc_scratch(scratch_bytes);
  if (!scratch) {
    ZUVO_LOG_CRITICAL(DESC, ZUVO_ERR_NO_SCRATCH,
                      "ERROR: Cannot allocate scratch memory!  Size required: %d bytes",
                      static_cast<int>(scratch_bytes));
    ZUVO_FATAL();
  }

  scratch = align_address(scratch, scratch_alignment);
  small.descriptors = carve<sZUVO_DESC>(scratch, params.small_count);
  large.descriptors = carve<sZUVO_DESC>(scratch, params.large_count);
  small.buffers = carve<uint8_t>(scratch, small_bytes);
  large.buffers = {large_region, large_bytes};
  small.ring = carve<sZUVO_DESC*>(scratch, params.small_count + 1);
  large.ring = carve<sZUVO_DESC*>(scratch, params.large_count + 1);
  fill(small);
  fill(large);
  return ZUVO_SUCCESS;
}

desc_ptr zuvo_desc_get(eZUVO_DESC_TYPE type) {
  desc_pool& pool = pools->of_type[type];
  desc_ptr desc;
  {
    const sem_guard lock{pools->sem};
    if (pool.free_count == 0) {
      ++pool.underflows;
      std::ranges::for_each(pools->of_type, dump);
      ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NO_BUFFER,
                     "zuvo_desc_get: Out of buffer!  Type = %d, Index = %lu", type, pool.get_index);
      return nullptr;
    }
    desc.reset(&take_free(pool));
  }

  const uint32_t free_count = pool.free_count;
  if (free_count < low_water_mark) {
    ZUVO_LOG_INFO(DESC, "zuvo_desc_get: Running out of descriptors - Type = %d, Free = %lu/%lu",
                  type, size_t{free_count}, pool.descriptors.size());
  }
  if (const auto monitor = pools->monitor.load()) monitor(type, free_count);
  return desc;
}

eZUVO_ERR zuvo_desc_put(sZUVO_DESC* chain) {
  if (!chain) return ZUVO_ERR_NULL_POINTER;
  if (chain->flags2.fetch_and(~sZUVO_DESC::in_transmission) & sZUVO_DESC::held)
    return ZUVO_ERR_NOT_READY;

  const sem_guard lock{pools->sem};
  while (chain) {
    sZUVO_DESC& desc = *std::exchange(chain, chain->is_last() ? nullptr : chain->next);
    desc_pool& pool = pools->of_type[desc.flags2 & sZUVO_DESC::large];
    if (!pool.holds(desc.buffer_start)) return ZUVO_ERR_INVALID_PARAM;
    ZUVO_ASSERT(desc.flags & sZUVO_DESC::in_use);
    make_free(pool, desc);
  }
  return ZUVO_SUCCESS;
}

desc_ptr zuvo_desc_malloc(size_t size) {
  desc_ptr chain;
  sZUVO_DESC* tail = nullptr;
  size_t remaining = size;
  do {
    desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    if (!desc) {
      ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NO_BUFFER,
                     "Failed to get large descriptor (remaining request size=%d)",
                     static_cast<int>(remaining));
      return nullptr;
    }
    desc->resize(std::min(remaining, desc->size()));
    remaining -= desc->size();
    if (sZUVO_DESC* previous = std::exchange(tail, desc.get())) {
      desc_append(*previous, std::move(desc));
    } else {
      chain = std::move(desc);
    }
  } while (remaining > 0);
  chain->chain_length = static_cast<uint16_t>(size);
  return chain;
}

sZUVO_DESC* zuvo_desc_get_desc_by_addr(const uint8_t* address) {
  for (const desc_pool& pool : pools->of_type) {
    if (pool.holds(address))
      return &pool.descriptors[(address - pool.buffers.data()) / pool.buffer_size];
  }
  return nullptr;
}

eZUVO_ERR zuvo_desc_free(const uint8_t* address) {
  if (!address) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_NULL_POINTER, "Attempt to free NULL pointer buffer");
    return ZUVO_ERR_NULL_POINTER;
  }
  sZUVO_DESC* chain = zuvo_desc_get_desc_by_addr(address);
  if (!chain) {
    ZUVO_LOG_ERROR(DESC, ZUVO_ERR_INVALID_PARAM, "Failed to find descriptor");
    return ZUVO_ERR_INVALID_PARAM;
  }
  const eZUVO_ERR status = zuvo_desc_put(chain);
  if (status != ZUVO_SUCCESS) ZUVO_LOG_ERROR(DESC, status, "Failed to put descriptor");
  return status;
}

uint32_t zuvo_desc_get_buffer_size(eZUVO_DESC_TYPE type) {
  return pools->of_type[type].buffer_size;
}

uint32_t zuvo_desc_free_count_get(eZUVO_DESC_TYPE type) { return zuvo_desc_stats_get(type).free; }

uint32_t zuvo_desc_free_count_get_nolock(eZUVO_DESC_TYPE type) {
  return pools->of_type[type].free_count;
}

bool zuvo_desc_all_free() {
  const sem_guard lock{pools->sem};
  return std::ranges::all_of(pools->of_type, [](const desc_pool& pool) {
    return pool.free_count == pool.descriptors.size();
  });
}

desc_pool_stats zuvo_desc_stats_get(eZUVO_DESC_TYPE type) {
  const sem_guard lock{pools->sem};
  const desc_pool& pool = pools->of_type[type];
  return {static_cast<uint32_t>(pool.descriptors.size()), pool.free_count, pool.underflows};
}

void zuvo_desc_stats_clear(eZUVO_DESC_TYPE type) {
  const sem_guard lock{pools->sem};
  pools->of_type[type].underflows = 0;
}

void desc_set_monitor(void (*monitor)(eZUVO_DESC_TYPE, uint32_t)) { pools->monitor = monitor; }

void zuvo_desc_dump_pools() {
  const sem_guard lock{pools->sem};
  std::ranges::for_each(pools->of_type, dump);
}

}  // namespace zarko
