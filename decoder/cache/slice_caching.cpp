// Storing and recalling on behalf of one slice.

#include "decoder/cache/slice_caching.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

// An epoch of 255 is skipped.
constexpr uint8_t last_epoch = 254;

// The macroblock holds nothing for later slices to refine.
void finish_macroblock(sZUVO_IMG_DECODER_MB_STATE& state) {
  for (block_state& block : state.block_state) block.finish();
  // With an empty mask, ClientTile::store_mb keeps this macroblock's pixels as shown, not as
  // samples.
  state.picture_mask = {};
}

}  // namespace

template <typename Visit>
void slice_caching::for_each_mb(int location, Visit visit) const {
  // Bit 0 of a location picks the upper or lower tile, and the other bits give its left macroblock
  // column: location 5 covers columns 4 and 5, rows 2 and 3. A column past the right edge is left
  // out.
  const int left = location & ~1;
  const int top = 2 * (location & 1);
  for (int column = 0; column < 2 && left + column < store_.columns; ++column) {
    for (int row = 0; row < 2; ++row) visit(tile_mb{column, row, left + column, top + row});
  }
}

bool slice_caching::any_of_tile(const mb_set& macroblocks, int location) const {
  bool any = false;
  for_each_mb(location, [&](tile_mb mb) { any |= macroblocks[store_.index(mb.mb_x, mb.mb_y)]; });
  return any;
}

// ---- Before the macroblocks

void slice_caching::begin() {
  process_cache_switch();
  // This settles the epoch and sequence number from which store_tile later builds its names.
  advance_epoch();
  if (slice_.tile_cache_on) mark_recall_targets();
}

void slice_caching::process_cache_switch() {
  // With both flags set, neither cache is switched; with neither set, the earlier choice stands.
  if (slice_.temporal_store && slice_.tile_store) {
    ZUVO_LOG_ERROR(IMG_DECODER, ZUVO_ERR_FAILURE,
                   "%s: Detected temporal AND tile caching activity. Something's weird.",
                   "cSW_CLIENT_DECODER::process_cache_switch");
  } else if (slice_.temporal_store) {
    if (caches_.tiles) caches_.tiles->deactivate();
    if (caches_.temporal) caches_.temporal->activate();
  } else if (slice_.tile_store) {
    if (caches_.temporal) caches_.temporal->deactivate();
    if (caches_.tiles) caches_.tiles->activate();
  }
}

void slice_caching::flush_cache() {
  if (caches_.tiles) caches_.tiles->flush(slice_.display, slice_.fsp);
}

void slice_caching::advance_epoch() {
  // A sequence number below the previous one counts as a wrap: going from 250 to 3 moves epoch 7
  // to 8, while an equal number changes nothing. A wrap in epoch 254 leads back to 0, after which
  // names can repeat, and the slice's flag decides whether the old tiles are flushed then.
  if (slice_.has(slice_flag_flush_tiles)) {
    ZUVO_LOG_DETAIL(IMG_DECODER, "flushing cache for displayid = %d fsp = %d", slice_.display,
                    slice_.fsp);
    flush_cache();
    store_.epoch = 0;
  } else if (slice_.f_seq_id < store_.last_f_seq && ++store_.epoch > last_epoch) {
    if (slice_.has(slice_flag_flush_on_wrap)) flush_cache();
    store_.epoch = 0;
  }
  store_.last_f_seq = slice_.f_seq_id;
}

// The stages then find nothing to refine in these tiles, and read no bits for them.
void slice_caching::mark_recall_targets() {
  const auto mark = [this](int location) {
    // This comes before location is used as an index. Clearing bit 0 gives the left column, so
    // with 8 columns the last location accepted is 7.
    if ((location & ~1) >= store_.columns) fail_slice(decode_error::invalid_value);
    for_each_mb(location, [this](tile_mb mb) { finish_macroblock(state_of(mb)); });
    // Without the preamble update_tile_cache recalls nothing, so the location then stays open to
    // store_tiles.
    recall_targets_[location] = slice_.cache_preamble;
  };
  for (const tile_entry& entry : slice_.tile_entries) mark(entry.target);
  for (const pair_entry& entry : slice_.pair_entries) mark(entry.target);
}

// ---- After them

bool slice_caching::finish() {
  // A failed recall also skips the temporal update, which would otherwise store a strip that lacks
  // some of its tiles.
  if (slice_.tile_cache_on && !update_tile_cache()) return false;
  if (slice_.temporal_on && caches_.temporal && caches_.temporal->is_active()) {
    update_temporal_cache();
  }
  return true;
}

bool slice_caching::update_tile_cache() {
  const std::vector<uint32_t> superseded = store_tiles();
  bool found_all = true;
  if (slice_.cache_preamble) {
    found_all &= recall_tiles();
    // The &= does not short-circuit, so pairs are still tried, and their missing sources flagged,
    // after a tile was not found.
    found_all &= recall_pairs();
  }
  // Not before now, since this very slice may recall them.
  for (const uint32_t key : superseded) caches_.tiles->remove(key);
  return found_all;
}

// Gives the keys of the tiles that have been stored anew in a refined form.
std::vector<uint32_t> slice_caching::store_tiles() {
  std::vector<uint32_t> superseded;
  if (!caches_.tiles) return superseded;
  for (int location = 0; location < 2 * (slice_.width / tile_size); ++location) {
    // Only whole tiles are stored: an odd location, the lower tile, needs rows enough for two.
    const bool whole = (location & 1) < slice_.rows() / tile_size;
    if (!whole || recall_targets_[location]) continue;

    const bool coded = any_of_tile(coded_, location);
    if (!slice_.tile_store) {
      // The new content no longer matches the tile cached under the old key. A tile that was only
      // refined keeps its key.
      if (coded) key_at(location) = ClientCache::no_key;
    } else if (coded || any_of_tile(refined_, location)) {
      // The old key must be read before store_tile replaces it.
      if (!coded) superseded.push_back(key_at(location));
      store_tile(location);
    }
  }
  return superseded;
}

void slice_caching::store_tile(int location) {
  std::unique_ptr<ClientTile> tile = caches_.tiles->get_free_tile();
  if (!tile) return;
  // The tile is filled while this function alone owns it, so no other slice can look up a
  // half-written one.
  for_each_mb(location, [&](tile_mb mb) {
    tile->store_mb(mb.column, mb.row, state_of(mb), target_of(mb.mb_x, mb.mb_y));
  });
  const tile_name name{static_cast<uint8_t>(location), slice_.display, slice_.fsp,
                       store_.last_f_seq, store_.epoch};
  caches_.tiles->store(std::move(tile), name.key());
  key_at(location) = name.key();
}

// Calls use only if every key is found, and does so under the lock, while the tile pointers are
// held. After a miss it waits for the older slices, which may still store the tile, and tries once
// more. The result comes from the last attempt, key by key: {true, false} means that use did not
// run and only the second tile is missing.
template <size_t Count, typename Use>
std::array<bool, Count> slice_caching::lookup_with_wait(const std::array<uint32_t, Count>& keys,
                                                        Use use) {
  std::array<bool, Count> found{};
  if (!caches_.tiles) return found;

  // The lock is gone again before the wait, since the older slices need it to store.
  const auto attempt = [&] {
    const ClientCache::held_lock lock = caches_.tiles->lock();
    std::array<const ClientTile*, Count> tiles;
    for (size_t i = 0; i < Count; ++i) {
      tiles[i] = caches_.tiles->lookup(keys[i], lock);
      found[i] = tiles[i] != nullptr;
    }
    if (std::ranges::count(found, false) > 0) return false;
    use(tiles);
    return true;
  };
  if (!attempt()) {
    caches_.tracker.wait_older(sequence_);
    attempt();
  }
  return found;
}

// A run of entries with one source is reported to the server once.
void slice_caching::note_missing(tile_source& source, int offset,
                                 std::optional<uint32_t>& last_missing) {
  ZUVO_LOG_DETAIL(IMG_DECODER,
                  "Missing from cache: location = %d fsid = %d extfsid = %d fsp = %d offset = %d",
                  source.location, source.fsid, source.extfsid, source.fsp, offset);
  // Misses with keys A, A, B, A set the flag to true, false, true, true. An empty last_missing
  // differs from every key, so the first miss is always flagged; the callers also take a filled
  // one to mean that the recall failed.
  source.missing = last_missing != source.key();
  last_missing = source.key();
}

bool slice_caching::recall_tiles() {
  std::optional<uint32_t> last_missing;
  for (tile_entry& entry : slice_.tile_entries) {
    const auto copy = [&](const auto& tiles) {
      // The target takes over the source's key, so that a later refinement can supersede that
      // cached tile.
      key_at(entry.target) = entry.source.key();
      // This also replaces the block states that mark_recall_targets finished, so later slices can
      // go on refining the tile.
      for_each_mb(entry.target, [&](tile_mb mb) {
        tiles[0]->get_mb_data(mb.column, mb.row, colour_scales::of(config_), state_of(mb),
                              target_of(mb.mb_x, mb.mb_y));
      });
      if (config_.show_cache_hits) outline_tile(entry.target, red_shift, false);
    };
    const auto [found] = lookup_with_wait(std::array{entry.source.key()}, copy);
    if (!found) note_missing(entry.source, 0, last_missing);
  }
  return !last_missing;
}

bool slice_caching::recall_pairs() {
  std::optional<uint32_t> last_missing;
  for (pair_entry& entry : slice_.pair_entries) {
    // With an offset of 5, the first source moves up 5 rows and loses its top 5; the second starts
    // at row tile_size - 5 and supplies the last 5 rows.
    const std::array<int, 2> shifts{-entry.offset, tile_size - entry.offset};
    const auto copy = [&](const auto& tiles) {
      // A mixture of two tiles matches no single cached one.
      key_at(entry.target) = ClientCache::no_key;
      for (const int i : {0, 1}) copy_shifted(*tiles[i], entry.target, shifts[i]);
      // The rows no longer line up with their blocks, so the build ends here.
      for_each_mb(entry.target, [this](tile_mb mb) { finish_macroblock(state_of(mb)); });
      if (config_.show_cache_hits) outline_tile(entry.target, green_shift, true);
    };
    const auto found =
        lookup_with_wait(std::array{entry.sources[0].key(), entry.sources[1].key()}, copy);
    for (const int i : {0, 1}) {
      if (!found[i]) note_missing(entry.sources[i], shifts[i], last_missing);
    }
  }
  return !last_missing;
}

// Row y of the source lands on row y + shift of the tile, if it has such a row.
void slice_caching::copy_shifted(const ClientTile& source, int location, int shift) {
  for_each_mb(location, [&](tile_mb mb) {
    const int first = mb_size * mb.row + shift;
    // The macroblock would lie wholly above or wholly below the tile.
    if (first <= -mb_size || first >= tile_size) return;
    pixel_block pixels;
    // A local block is needed because the shifted rows can straddle two target macroblocks. The
    // states written here belong to the source, and recall_pairs finishes them afterwards.
    source.get_mb_data(mb.column, mb.row, colour_scales::of(config_), state_of(mb), pixels);
    // If mb_size is 16, row 1 with a shift of -5 has first = 11: rows 11 to 15 go to the upper
    // macroblock and 16 to 26 to the lower.
    for (int y = std::max(first, 0); y < std::min(first + mb_size, +tile_size); ++y) {
      pixel_block& target = target_of(mb.mb_x, mb.mb_y - mb.row + y / mb_size);
      std::copy_n(&pixels[mb_size * (y - first)], mb_size, &target[mb_size * (y % mb_size)]);
    }
  });
}

void slice_caching::outline_tile(int location, int component_shift, bool dotted) {
  const auto on_edge = [](int i) { return i == 0 || i == tile_size - 1; };
  for_each_mb(location, [&](tile_mb mb) {
    pixel_block& pixels = target_of(mb.mb_x, mb.mb_y);
    for (int pixel = 0; pixel < mb_pixels; ++pixel) {
      const int x = mb_size * mb.column + pixel % mb_size;
      const int y = mb_size * mb.row + pixel / mb_size;
      if (!on_edge(x) && !on_edge(y)) continue;
      // The dots follow x along the top and bottom edges and y along the sides; only even
      // positions are brightened.
      if (dotted && (on_edge(y) ? x : y) % 2 != 0) continue;
      pixels[pixel] = brighten(pixels[pixel], component_shift);
    }
  });
}

void slice_caching::update_temporal_cache() {
  TemporalCache& cache = *caches_.temporal;
  if (slice_.temporal_store) {
    // The complement of an empty set selects every macroblock; store_temporal's loops keep it
    // within the slice's columns.
    store_temporal(slice_.temporal_id, ~mb_set{});
    cache.assign(slice_.display, slice_.fsp, slice_.temporal_id);
  } else if (coded_.any()) {
    // One coded macroblock is enough to drop the slot, even if others were only refined, because
    // the stored strip no longer matches the picture.
    cache.clear_slot(slice_.display, slice_.fsp);
  } else if (refined_.any()) {
    const uint16_t id = cache.get_slot(slice_.display, slice_.fsp);
    ZUVO_LOG_DETAIL(IMG_DECODER, "%s: Updating mbs in slice at fsp %d on display %d into tid: %u",
                    "cSW_CLIENT_DECODER::decode_slice", slice_.fsp, slice_.display, id);
    // Only the refined macroblocks are rewritten, under the id that the slot already has; the rest
    // of the entry still holds.
    store_temporal(id, refined_);
  }
}

// Takes them from what the strip will show once the slice completes.
void slice_caching::store_temporal(uint16_t id, const mb_set& macroblocks) {
  // Each column set in col_mask has its plane_select bit flipped: 1 and 1 give 0, 0 and 1 give 1.
  // The result is passed along explicitly, since the slice has not completed yet.
  const column_mask new_toggles = slice_.plane_select ^ slice_.col_mask;
  for (int mb_x = 0; mb_x < slice_.mb_columns(); ++mb_x) {
    for (int mb_y = 0; mb_y < strip_mb_rows; ++mb_y) {
      if (!macroblocks[store_.index(mb_x, mb_y)]) continue;
      caches_.temporal->store_block(id, mb_x, mb_y,
                                    frame_store_shown_block(store_, new_toggles, mb_x, mb_y));
    }
  }
}

}  // namespace zarko
