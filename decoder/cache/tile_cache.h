// The tile cache: recently decoded tiles of all displays, which the server can name instead of
// sending them again. When it is full, the least recently used makes room. All decoder threads
// share it, under "client_cache".
//
// It is active only while the server stores into it, and then the temporal cache is not. While it
// is inactive it holds nothing and stores nothing. Tiles are allocated as they are first needed,
// and then reused for good.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "decoder/cache/client_tile.h"
#include "decoder/format/packet_format.h"
#include "runtime/rtos/sync.h"

namespace zarko {

class ClientCache {
 public:
  using held_lock = std::unique_lock<sZUVO_RTOS_MUTEX>;

  // No tile is stored under it, since an epoch is never 255.
  static constexpr uint32_t no_key = 0xFFFFFFFF;

  explicit ClientCache(uint32_t capacity);

  void activate();
  void deactivate();

  // A tile to fill and store, or none.
  std::unique_ptr<ClientTile> get_free_tile();
  void store(std::unique_ptr<ClientTile> tile, uint32_t key);

  // The tile, or none. It counts as used, and stays as it is while the caller holds the lock.
  held_lock lock() { return held_lock{mutex_}; }
  const ClientTile* lookup(uint32_t key, const held_lock& held);

  bool remove(uint32_t key);
  void flush(int display, int fsp);
  void discard_display(int display);

  // The key under which a place's content is cached. This needs no lock, since only one slice of a
  // strip is in flight.
  uint32_t& key_at(int display, int fsp, int location) { return keys_[display][fsp][location]; }

 private:
  struct entry {
    uint32_t key;
    std::unique_ptr<ClientTile> tile;
  };
  using entry_list = std::list<entry>;

  // With the lock held.
  entry_list::iterator erase(entry_list::iterator position);
  bool erase(uint32_t key);
  void erase_strips(int display, int first_fsp, int count);

  using strip_keys = std::array<uint32_t, max_strip_tiles>;
  std::array<std::array<strip_keys, max_strips>, ZUVO_IMG_DECODER_MAX_DISPLAYS> keys_;
  const uint32_t capacity_;

  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("client_cache");
  bool active_ = false;
  uint32_t allocated_ = 0;
  std::vector<std::unique_ptr<ClientTile>> free_tiles_;
  entry_list entries_;  // the most recently used first
  std::unordered_map<uint32_t, entry_list::iterator> by_key_;
};

}  // namespace zarko
