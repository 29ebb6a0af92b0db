// The tile cache's bookkeeping.

#include "decoder/cache/tile_cache.h"

#include <new>

#include "runtime/event_log.h"

namespace zarko {

// Moves each tile between three holders: the free list, a caller that fills it, and the list of
// entries, ordered by use. get_free_tile hands a tile out and store takes it back, even while the
// cache is inactive; a tile that does not come back still counts towards the capacity. by_key_
// holds iterators into the list, so the two have to change together.
ClientCache::ClientCache(uint32_t capacity) : capacity_(capacity) {
  for (auto& display : keys_) {
    for (strip_keys& strip : display) strip.fill(no_key);
  }
}

void ClientCache::activate() {
  std::scoped_lock lock{mutex_};
  if (active_) return;
  active_ = true;
  ZUVO_LOG_INFO(IMAGE_CACHE, "Tile cache activated - size: %d", static_cast<int>(capacity_));
}

void ClientCache::deactivate() {
  std::scoped_lock lock{mutex_};
  if (!active_) return;
  while (!entries_.empty()) erase(entries_.begin());
  active_ = false;
  ZUVO_LOG_INFO(IMAGE_CACHE, "Tile cache deactivated");
}

std::unique_ptr<ClientTile> ClientCache::get_free_tile() {
  std::scoped_lock lock{mutex_};
  if (!active_) return nullptr;
  // Until capacity_ tiles exist, a new one is allocated rather than an entry evicted. If that
  // fails, allocated_ stays as it was and a later call tries again.
  if (free_tiles_.empty() && allocated_ < capacity_) {
    std::unique_ptr<ClientTile> tile{new (std::nothrow) ClientTile};
    if (tile) ++allocated_;
    return tile;
  }
  if (free_tiles_.empty() && !entries_.empty()) erase(std::prev(entries_.end()));
  if (free_tiles_.empty()) return nullptr;  // other threads are filling them all

  std::unique_ptr<ClientTile> tile = std::move(free_tiles_.back());
  free_tiles_.pop_back();
  return tile;
}

void ClientCache::store(std::unique_ptr<ClientTile> tile, uint32_t key) {
  std::scoped_lock lock{mutex_};
  if (!active_) return free_tiles_.push_back(std::move(tile));
  // An entry with the same key must go first: emplace does not replace, so the map would go on
  // pointing at the old tile.
  erase(key);
  entries_.push_front({key, std::move(tile)});
  by_key_.emplace(key, entries_.begin());
}

const ClientTile* ClientCache::lookup(uint32_t key, const held_lock&) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator in by_key_ and the tile's address
  // stay valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->tile.get();
}

bool ClientCache::remove(uint32_t key) {
  std::scoped_lock lock{mutex_};
  return erase(key);
}

void ClientCache::flush(int display, int fsp) {
  std::scoped_lock lock{mutex_};
  erase_strips(display, fsp, 1);
}

void ClientCache::discard_display(int display) {
  std::scoped_lock lock{mutex_};
  const size_t before = entries_.size();
  erase_strips(display, 0, max_strips);
  ZUVO_LOG_INFO(
      IMAGE_CACHE,
      "%s: display %d has %d entries to be removed from the cache.  Updated cache has %d entries",
      "ClientCache::discard_display", display, static_cast<int>(before - entries_.size()),
      static_cast<int>(entries_.size()));
}

void ClientCache::erase_strips(int display, int first_fsp, int count) {
  const int first = display * max_strips + first_fsp;
  for (auto at = entries_.begin(); at != entries_.end();) {
    // The low byte of a key is display * max_strips + fsp, so a display's strips form one run of
    // values.
    const int display_fsp = static_cast<uint8_t>(at->key);
    at = display_fsp >= first && display_fsp < first + count ? erase(at) : std::next(at);
  }
}

ClientCache::entry_list::iterator ClientCache::erase(entry_list::iterator position) {
  free_tiles_.push_back(std::move(position->tile));
  // The key is read from the list node, so the map entry goes before the node does.
  by_key_.erase(position->key);
  return entries_.erase(position);
}

bool ClientCache::erase(uint32_t key) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return false;
  erase(found->second);
  return true;
}

}  // namespace zarko
