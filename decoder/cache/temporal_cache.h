// The temporal cache: whole strips of earlier frames, under ids that the server chooses, from which
// later slices take motion. All decoder threads share it, under "temporal_cache".
//
// It is active only while the server stores into it, and then the tile cache is not. While it is
// inactive it has no memory, holds nothing and stores nothing.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "decoder/format/slice_header.h"
#include "decoder/records.h"
#include "runtime/rtos/sync.h"

namespace zarko {

class TemporalCache {
 public:
  // Each reference takes a megabyte. Writes their number into an unset temporal_refs.
  explicit TemporalCache(sZUVO_IMG_DECODER_CFG& config);

  void activate();
  void deactivate();
  bool is_active();

  // A strip's slot names the reference that holds what the strip shows, so that refinements can
  // reach that copy too. A reference belongs to at most one slot.
  void assign(int display, int fsp, uint16_t id);
  void clear_slot(int display, int fsp);
  uint16_t get_slot(int display, int fsp);

  bool has_ref(uint16_t id);
  void store_block(uint16_t id, int mb_x, int mb_y, const pixel_block& pixels);

  // The cache stays locked for as long as this lives.
  struct held_block {
    std::unique_lock<sZUVO_RTOS_MUTEX> lock;
    const pixel_block* block = nullptr;
  };

  held_block get_block(uint16_t id, int mb_x, int mb_y);

 private:
  using reference = std::array<std::array<pixel_block, strip_mb_rows>, max_mb_columns>;

  struct free_memory {
    void operator()(void* memory) const { std::free(memory); }
  };

  bool is_valid(uint16_t id) const { return id < valid_.size() && valid_[id]; }
  uint16_t& slot(int display, int fsp) { return slots_[display * max_strips + fsp]; }

  const uint32_t reference_count_;

  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("temporal_cache");
  std::unique_ptr<void, free_memory> memory_;  // none while inactive
  std::span<reference> references_;
  std::vector<bool> valid_;
  std::array<uint16_t, ZUVO_IMG_DECODER_MAX_DISPLAYS * max_strips> slots_;
};

}  // namespace zarko
