// Buffer descriptors: every packet of the system lives in buffers from two fixed pools, chained
// through their descriptors. Nothing is allocated after start-up; a pool that runs dry says so.
//
// A chain has one owner, the desc_ptr of its first descriptor. Getting and putting serialise on
// "desc sem"; everything else touches only the caller's own chain.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

enum eZUVO_DESC_TYPE : uint32_t { ZUVO_DESC_TYPE_SMALL = 0, ZUVO_DESC_TYPE_LARGE = 1 };

inline constexpr uint32_t desc_small_size = 60;
inline constexpr uint32_t desc_large_size = 1600;

struct sZUVO_DESC_INIT_PARAMS {
  uint32_t small_size = desc_small_size;
  uint32_t small_count = 1134;
  uint32_t large_size = desc_large_size;
  uint32_t large_count = 2388;
};

struct sZUVO_DESC {
  // flags
  static constexpr uint32_t last = 1u << 31;  // of its chain
  static constexpr uint32_t in_use = 1u << 30;
  static constexpr uint32_t user_flags = 0x00FFFFFF;

  // flags2. The retransmit list and the transmitter share a packet through the last two, and
  // whichever of them clears its bit second frees it.
  static constexpr uint32_t large = 1u << 0;
  static constexpr uint32_t held = 1u << 1;  // a put frees nothing, and clears in_transmission
  static constexpr uint32_t in_transmission = 1u << 2;

  uint32_t flags;
  uint32_t user_word;
  uint16_t chain_length;  // kept in the first descriptor by whoever builds the chain; it can wrap
  uint16_t marker;
  std::atomic<uint32_t> flags2;
  sZUVO_DESC* next;  // null in the last descriptor
  uint8_t* data_end;
  uint8_t* data_start;
  uint8_t* buffer_start;

  bool is_last() const { return flags & last; }

  // The data of this descriptor alone. A new descriptor's is its whole buffer.
  byte_span data() { return {data_start, data_end}; }
  byte_view data() const { return {data_start, data_end}; }
  size_t size() const { return static_cast<size_t>(data_end - data_start); }
  void resize(size_t size) { data_end = data_start + size; }

  // A packet's 56-bit media context: the low 24 bits of the flags above the user word.
  uint64_t context() const { return uint64_t{flags & user_flags} << 32 | user_word; }
  void set_context(uint64_t context) {
    flags = (flags & ~user_flags) | (static_cast<uint32_t>(context >> 32) & user_flags);
    user_word = static_cast<uint32_t>(context);
  }
};

static_assert(sizeof(sZUVO_DESC) == 48);

// Returns a whole chain to its pools. A held chain stays as it is: ZUVO_ERR_NOT_READY.
eZUVO_ERR zuvo_desc_put(sZUVO_DESC* chain);

struct desc_deleter {
  void operator()(sZUVO_DESC* chain) const { zuvo_desc_put(chain); }
};
using desc_ptr = std::unique_ptr<sZUVO_DESC, desc_deleter>;

// ---- The pools

eZUVO_ERR zuvo_desc_init(const sZUVO_DESC_INIT_PARAMS& params = {});

// The pools stay, since threads that use them do.
inline eZUVO_ERR zuvo_desc_exit() { return ZUVO_SUCCESS; }

// One descriptor, or none when the pool is empty (ZUVO_ERR_NO_BUFFER, which is logged here).
desc_ptr zuvo_desc_get(eZUVO_DESC_TYPE type);

// A chain of large descriptors whose data is size bytes in all, or none.
desc_ptr zuvo_desc_malloc(size_t size);

// The descriptor whose buffer holds the address, or null.
sZUVO_DESC* zuvo_desc_get_desc_by_addr(const uint8_t* address);

// Puts the chain that starts with the descriptor of this address.
eZUVO_ERR zuvo_desc_free(const uint8_t* address);

uint32_t zuvo_desc_get_buffer_size(eZUVO_DESC_TYPE type);
uint32_t zuvo_desc_free_count_get(eZUVO_DESC_TYPE type);
uint32_t zuvo_desc_free_count_get_nolock(eZUVO_DESC_TYPE type);
bool zuvo_desc_all_free();

struct desc_pool_stats {
  uint32_t allocated;
  uint32_t free;
  uint32_t underflows;
};

desc_pool_stats zuvo_desc_stats_get(eZUVO_DESC_TYPE type);
void zuvo_desc_stats_clear(eZUVO_DESC_TYPE type);

// The performance monitor learns the free count after each get through this.
void desc_set_monitor(void (*monitor)(eZUVO_DESC_TYPE type, uint32_t free_count));

void zuvo_desc_dump_pools();

// ---- Chains

sZUVO_DESC& desc_last(sZUVO_DESC& chain);

// Links tail behind the last descriptor of the chain. The chain_length field is the caller's.
void desc_append(sZUVO_DESC& chain, desc_ptr tail);

// Cuts the chain after this descriptor and gives what followed it.
desc_ptr desc_split_after(sZUVO_DESC& desc);

// The data of all descriptors, summed.
size_t zuvo_desc_get_chain_length(const sZUVO_DESC& chain);

// These start at an address in a chain's data and go on through its descriptors. They give the
// address after the last byte handled, or null at the chain's end, whether it was reached exactly
// (which is success) or too soon (which is logged).
uint8_t* zuvo_desc_copy_buffer(byte_span to, const uint8_t* from);
uint8_t* zuvo_desc_copy_to_buffer(uint8_t* to, byte_view from);
uint8_t* zuvo_desc_memset_to_buffer(uint8_t* to, uint8_t value, size_t count);
uint8_t* zuvo_desc_get_offset_addr(const uint8_t* address, size_t offset);

void zuvo_desc_dump_chain(const sZUVO_DESC& chain);

}  // namespace zarko
