// What each strip of each display holds. Its two planes let it keep two versions: the latest ("B"
// in the log) and the previous ("P"). A version is named by the f_seq_id of the slice that made it,
// and a slice says which versions it builds on. All of this belongs to "mgmt_img".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/cache/temporal_cache.h"
#include "decoder/reconstruct/frame_store.h"
#include "decoder/records.h"
#include "decoder/stream/slice.h"

namespace zarko {

// A version holds one of these tokens for as long as a strip keeps it.
using pool_token = std::optional<uint16_t>;

class reference_pool {
 public:
  static constexpr size_t tokens_per_strip = 5;

  void pool_init(size_t capacity);

  // None when the pool is empty.
  pool_token pool_alloc(uint8_t strip);

  // Passes over none.
  void pool_release(pool_token token);

  uint8_t strip_of(uint16_t token) const { return strips_[token]; }

 private:
  std::vector<uint8_t> strips_;  // of each token
  std::vector<uint16_t> free_;
};

struct strip_version {
  pool_token slot;  // none: the strip has no such version
  uint8_t id = no_version_id;
  uint8_t frame = 0;
  column_mask toggles;  // for each column pair, the plane that holds it

  bool is(uint8_t wanted) const { return slot && id == wanted; }
};

struct strip_record {
  strip_version latest;
  strip_version previous;

  // Of the last slice that completed; the frame hash is made of these.
  uint8_t committed_id = no_version_id;
  pool_token committed_slot;

  column_mask changed;  // since the last repaint

  // If both versions have the id, the previous one is meant.
  const strip_version* find_version(uint8_t id) const {
    return previous.is(id) ? &previous : latest.is(id) ? &latest : nullptr;
  }
};

// A display that is not in use has no strips.
struct display_context {
  sZUVO_IMG_DECODER_LAYOUT::display place;  // as it was when the decoder was enabled
  std::vector<strip_record> strips;
  std::vector<sZUVO_IMG_DECODER_FRAME_STORE> frame_stores;

  int mb_columns() const { return units_in(place.width, mb_size); }
  int strip_count() const { return static_cast<int>(strips.size()); }

  uint32_t strip_hash() const;
  bool all_refs_held() const;
};

// Works out the slice's motion, and which other strips or temporal references that reads.
void compute_ref_positions(sZUVO_IMG_DECODER_SLICE& slice, int strip_count);

// Whether everything that the slice builds on is there; logs what is not. Notes in the slice where
// the versions that it reads lie.
bool check_references(sZUVO_IMG_DECODER_SLICE& slice, const display_context& display,
                      TemporalCache* temporal_cache);

}  // namespace zarko
