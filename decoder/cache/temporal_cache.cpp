// The temporal cache.

#include "decoder/cache/temporal_cache.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

// Keeps decoded blocks in one allocation that exists only while the cache is active, with a valid
// flag for each reference and a slot for each strip. After construction every public call takes
// the same mutex, so storing, reading and deactivating never overlap. The count is capped at
// no_temporal_id, so a usable id is never mistaken for an empty slot.
uint32_t settle_reference_count(sZUVO_IMG_DECODER_CFG& config) {
  if (config.temporal_refs == temporal_refs_unset) config.temporal_refs = config.temporal_cache_mb;
  return std::min<uint32_t>(config.temporal_refs, no_temporal_id);
}

}  // namespace

TemporalCache::TemporalCache(sZUVO_IMG_DECODER_CFG& config)
    : reference_count_(settle_reference_count(config)) {
  slots_.fill(no_temporal_id);
}

void TemporalCache::activate() {
  std::scoped_lock lock{mutex_};
  if (memory_) return;

  // One large calloc is black throughout, and costs memory only where blocks are stored.
  const size_t bytes = reference_count_ * sizeof(reference);
  // The extra alignof(reference) bytes let std::align move the start up to a boundary and still
  // fit all the references.
  size_t room = bytes + alignof(reference);
  std::unique_ptr<void, free_memory> memory{std::calloc(1, room)};
  void* first = memory.get();
  if (!first) {
    ZUVO_LOG_ERROR(IMAGE_CACHE, ZUVO_ERR_NO_MEMORY, "Temporal cache not activated - no memory");
    return;
  }
  valid_.assign(reference_count_, false);
  references_ = {static_cast<reference*>(std::align(alignof(reference), bytes, first, room)),
                 reference_count_};
  // memory_ keeps the pointer that calloc gave, which free needs, while references_ starts at the
  // aligned address. It also marks the cache as active.
  memory_ = std::move(memory);
  ZUVO_LOG_INFO(IMAGE_CACHE, "Temporal cache activated - size: %d MB; number of refs: %d",
                static_cast<int>(bytes >> 20), static_cast<int>(reference_count_));
}

void TemporalCache::deactivate() {
  std::scoped_lock lock{mutex_};
  if (!memory_) return;
  memory_.reset();
  references_ = {};
  valid_.clear();
  slots_.fill(no_temporal_id);
  ZUVO_LOG_INFO(IMAGE_CACHE, "Temporal cache deactivated");
}

bool TemporalCache::is_active() {
  std::scoped_lock lock{mutex_};
  return memory_ != nullptr;
}

void TemporalCache::assign(int display, int fsp, uint16_t id) {
  std::scoped_lock lock{mutex_};
  if (!memory_) return;
  // Taking the id away from any other strip first keeps it in one slot; otherwise refinements of
  // the old strip would reach the new strip's copy.
  std::ranges::replace(slots_, id, no_temporal_id);
  slot(display, fsp) = id;
}

void TemporalCache::clear_slot(int display, int fsp) {
  std::scoped_lock lock{mutex_};
  slot(display, fsp) = no_temporal_id;
}

uint16_t TemporalCache::get_slot(int display, int fsp) {
  std::scoped_lock lock{mutex_};
  return slot(display, fsp);
}

bool TemporalCache::has_ref(uint16_t id) {
  std::scoped_lock lock{mutex_};
  return is_valid(id);
}

void TemporalCache::store_block(uint16_t id, int mb_x, int mb_y, const pixel_block& pixels) {
  std::scoped_lock lock{mutex_};
  if (id >= references_.size()) return;
  // The first block makes the whole reference valid; blocks not yet stored read as black or as
  // what an earlier use left.
  valid_[id] = true;
  references_[id][mb_x][mb_y] = pixels;
}

TemporalCache::held_block TemporalCache::get_block(uint16_t id, int mb_x, int mb_y) {
  std::unique_lock lock{mutex_};
  if (!is_valid(id)) return {};
  // The lock moves into the result, so deactivate cannot free the block while the caller reads it.
  // A miss returns neither lock nor block.
  return {std::move(lock), &references_[id][mb_x][mb_y]};
}

}  // namespace zarko
