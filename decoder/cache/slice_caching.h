// What one slice does with the two caches: before its macroblocks it switches between them and
// marks the tiles that it will recall; after them it stores what it decoded, and recalls. It lives
// on the slice's decoder thread, for as long as the slice decodes.
#pragma once

#include <bitset>
#include <optional>
#include <vector>

#include "decoder/cache/temporal_cache.h"
#include "decoder/cache/tile_cache.h"
#include "decoder/cache/tracker.h"
#include "decoder/stream/slice.h"

namespace zarko {

// Either cache may be absent, whatever the peer believes; then it holds and stores nothing.
struct image_caches {
  ClientCache* tiles = nullptr;
  TemporalCache* temporal = nullptr;
  MultiThreadedTracker& tracker;
};

class slice_caching {
 public:
  slice_caching(const image_caches& caches, const coding_parameters& config,
                sZUVO_IMG_DECODER_SLICE& slice, uint32_t sequence)
      : caches_(caches),
        config_(config),
        slice_(slice),
        store_(*slice.frame_store),
        sequence_(sequence) {}

  // Fails the slice if it wants a tile recalled outside the frame store.
  void begin();

  void note_macroblock(int mb_x, int mb_y, bool coded, bool refined) {
    coded_[store_.index(mb_x, mb_y)] = coded;
    refined_[store_.index(mb_x, mb_y)] = refined;
  }

  // False if a recall missed; the slice's entries then say which.
  [[nodiscard]] bool finish();

 private:
  using mb_set = std::bitset<max_mb_columns * strip_mb_rows>;

  // One of a tile's macroblocks: its place in the tile, and in the strip.
  struct tile_mb {
    int column;
    int row;
    int mb_x;
    int mb_y;
  };

  void process_cache_switch();
  void flush_cache();
  void advance_epoch();
  void mark_recall_targets();

  bool update_tile_cache();
  std::vector<uint32_t> store_tiles();
  void store_tile(int location);
  bool recall_tiles();
  bool recall_pairs();
  void copy_shifted(const ClientTile& source, int location, int shift);
  void outline_tile(int location, int component_shift, bool dotted);
  void note_missing(tile_source& source, int offset, std::optional<uint32_t>& last_missing);

  // Calls use(tiles), with the cache locked, if all are there; after a miss it gives older slices
  // the chance to store them, and tries once more. Says which were found.
  template <size_t Count, typename Use>
  std::array<bool, Count> lookup_with_wait(const std::array<uint32_t, Count>& keys, Use use);

  void update_temporal_cache();
  void store_temporal(uint16_t id, const mb_set& macroblocks);

  // Leaves out the right column of a last pair that has none.
  template <typename Visit>
  void for_each_mb(int location, Visit visit) const;
  bool any_of_tile(const mb_set& macroblocks, int location) const;

  uint32_t& key_at(int location) {
    return caches_.tiles->key_at(slice_.display, slice_.fsp, location);
  }
  sZUVO_IMG_DECODER_MB_STATE& state_of(tile_mb mb) {
    return frame_store_mb_state(store_, mb.mb_x, mb.mb_y);
  }
  pixel_block& target_of(int mb_x, int mb_y) {
    return frame_store_target_block(store_, slice_.plane_select, mb_x, mb_y);
  }

  const image_caches& caches_;
  const coding_parameters& config_;
  sZUVO_IMG_DECODER_SLICE& slice_;
  sZUVO_IMG_DECODER_FRAME_STORE& store_;
  const uint32_t sequence_;

  mb_set coded_;
  mb_set refined_;
  std::bitset<max_strip_tiles> recall_targets_;
};

}  // namespace zarko
