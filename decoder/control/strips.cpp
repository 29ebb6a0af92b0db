// Versions of strips, and the check of a slice's references against them.

#include "decoder/control/strips.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

// The coarse part of wide motion lengthens a vector, whichever way it points.
int widen(int fine, int coarse) { return fine > 0 ? fine + coarse : fine < 0 ? fine - coarse : 0; }

// The lowest byte of the extra word counts strips, the third byte counts tiles. A mv_vert of -3
// with a lowest byte of 2 gives -3 - 128 = -131. The last slice of a frame has the frame's hash in
// ext_word0, so its wide motion comes from ext_word1.
void compute_offsets(sZUVO_IMG_DECODER_SLICE& slice) {
  uint32_t wide = 0;
  if (slice.has(slice_flag_wide_motion)) {
    wide = slice.is_last_slice ? slice.ext_word1 : slice.ext_word0;
  }
  slice.vert_offset = widen(slice.mv_vert, strip_height * static_cast<uint8_t>(wide));
  slice.hor_offset = widen(slice.mv_hor, tile_size * static_cast<uint8_t>(wide >> 16));
}

// A slice that names no earlier version of its own strip passes. Otherwise it must build on the
// latest one; whether that has a slot merely selects the log line.
bool check_own_strip(const sZUVO_IMG_DECODER_SLICE& slice, const strip_version& latest) {
  if (!slice.ref_slice0_valid || latest.is(slice.ref_slice0_id)) return true;
  if (latest.slot) {
    ZUVO_LOG_DETAIL(IPC, "cSW_CLIENT_IPC: decoder: got RefSlice0Id=%d, but expected %d. NAKing...",
                    slice.ref_slice0_id, latest.id);
  } else {
    ZUVO_LOG_DETAIL(
        IPC,
        "cSW_CLIENT_IPC: decoder: [RefSlice0Id=%d], ref_id == SW_CLIENT_INVALID_REF_ID. NAKing...",
        slice.ref_slice0_id);
  }
  return false;
}

// Without a cache the slice is refused, even if neither key is in use.
bool check_temporal_keys(const sZUVO_IMG_DECODER_SLICE& slice, TemporalCache* cache) {
  return cache && std::ranges::all_of(slice.references, [cache](const strip_reference& reference) {
           return reference.temporal_key == no_temporal_id ||
                  cache->has_ref(reference.temporal_key);
         });
}

// By direction, upwards first, and then by reference.
constexpr const char* version_missing_lines[2][2]{
    {"cSW_CLIENT_IPC: decoder: [m1_fsp=%d], SW_CLIENT_IPC_POS_SLICE_DATA_INVALID. NAKing...",
     "cSW_CLIENT_IPC: decoder: [m2_fsp=%d], SW_CLIENT_IPC_POS_SLICE_DATA_INVALID. NAKing..."},
    {"cSW_CLIENT_IPC: decoder: [p1_fsp=%d], SW_CLIENT_IPC_POS_SLICE_DATA_INVALID. NAKing...",
     "cSW_CLIENT_IPC: decoder: [p2_fsp=%d], SW_CLIENT_IPC_POS_SLICE_DATA_INVALID. NAKing..."}};

constexpr const char* previous_version_lines[2]{
    "Warning: P1 is coming from P not B. fsp %d, p1_fsp %d, p1_ref %d, P %d, B %d",
    "Warning: P2 is coming from P not B. fsp %d, p2_fsp %d, p2_ref %d, P %d, B %d"};

// Needs compute_ref_positions to have run. The strip is a usable index because negative strips are
// kept just for temporal references, which check_references handles elsewhere.
bool check_other_strip(sZUVO_IMG_DECODER_SLICE& slice, int which, const display_context& display) {
  strip_reference& reference = slice.references[which];
  if (!reference.strip) return true;
  const bool below = slice.vert_offset > 0;
  const strip_record& strip = display.strips[*reference.strip];
  const strip_version* const version = strip.find_version(reference.id);

  if (!version) {
    // A reference not marked valid may be missing; ref_desc then stays as it was.
    if (!reference.valid) return true;
    ZUVO_LOG_DETAIL(IPC, version_missing_lines[below][which], *reference.strip);
    return false;
  }
  if (below && version == &strip.previous) {
    ZUVO_LOG_DETAIL(IPC, previous_version_lines[which], slice.fsp, *reference.strip, reference.id,
                    strip.previous.id, strip.latest.id);
  }
  // Records the planes of the version that the slice names, which need not be the strip's latest.
  reference.ref_desc = version->toggles;
  return true;
}

}  // namespace

// Filled backwards, so that tokens are handed out from 0 upwards. Tokens from before this call
// must not be released afterwards, or they would be in the list twice.
void reference_pool::pool_init(size_t capacity) {
  strips_.assign(capacity, 0);
  free_.clear();
  for (size_t token = capacity; token-- > 0;) free_.push_back(static_cast<uint16_t>(token));
}

pool_token reference_pool::pool_alloc(uint8_t strip) {
  if (free_.empty()) return std::nullopt;
  const uint16_t token = free_.back();
  free_.pop_back();
  strips_[token] = strip;
  return token;
}

// An empty token is ignored. Nothing detects a second release, so each token must come back once.
void reference_pool::pool_release(pool_token token) {
  if (token) free_.push_back(*token);
}

// The steps are chained, so the order of the strips matters. Strips without a committed version
// are left out.
uint32_t display_context::strip_hash() const {
  uint32_t hash = frame_hash_basis;
  for (const strip_record& strip : strips) {
    if (strip.committed_id != no_version_id) hash = fnv_step(hash, strip.committed_id);
  }
  return hash;
}

bool display_context::all_refs_held() const {
  return std::ranges::all_of(strips, [](const strip_record& strip) {
    return strip.committed_id == no_version_id || strip.committed_slot;
  });
}

// An offset of 0 or less takes the m references, a positive one the p references. The offsets must
// therefore be computed first.
void compute_ref_positions(sZUVO_IMG_DECODER_SLICE& slice, int strip_count) {
  compute_offsets(slice);
  const bool below = slice.vert_offset > 0;
  auto& [first, second] = slice.references;
  first = {.valid = below ? slice.p1_valid : slice.m1_valid,
           .id = below ? slice.p1_ref : slice.m1_ref};
  second = {.valid = below ? slice.p2_valid : slice.m2_valid,
            .id = below ? slice.p2_ref : slice.m2_ref};

  // With all four marked valid, the reference numbers are no longer version ids but the bytes of
  // two temporal keys. Note the order: m1 is the high byte of the first key, p2 that of the
  // second.
  slice.temporal_refs_valid = slice.m1_valid && slice.m2_valid && slice.p1_valid && slice.p2_valid;
  if (slice.temporal_refs_valid) {
    first.temporal_key = static_cast<uint16_t>(slice.m1_ref << 8 | slice.m2_ref);
    second.temporal_key = static_cast<uint16_t>(slice.p2_ref << 8 | slice.p1_ref);
  }

  // The moved rows lie in one strip or two. Leave out the slice's own, and take the nearer first.
  const int top = strip_height * slice.fsp + slice.vert_offset;
  // The shift rounds down for negative rows as well: -10 gives strip -1, where a division by 64
  // would give 0. For fsp 2 and an offset of -74, top is 54, so the rows lie in strips 0 and 1,
  // and 1 is the nearer.
  const int upper = top >> 6;
  const int lower = (top + strip_height - 1) >> 6;
  const int nearer = below ? upper : lower;
  const int farther = below ? lower : upper;
  const auto if_present = [&](int strip) -> std::optional<int> {
    if (strip == slice.fsp || strip >= strip_count) return std::nullopt;
    if (strip < 0 && !slice.temporal_refs_valid) return std::nullopt;
    return strip;
  };
  // For fsp 2 and an offset of -10 the nearer strip is the slice's own, so strip 1 becomes the
  // first reference and there is no second. An offset of -64 hits strip 1 exactly, and again there
  // is one reference.
  first.strip = if_present(nearer == slice.fsp ? farther : nearer);
  if (nearer != slice.fsp && farther != nearer) second.strip = if_present(farther);
}

bool check_references(sZUVO_IMG_DECODER_SLICE& slice, const display_context& display,
                      TemporalCache* temporal_cache) {
  bool held = check_own_strip(slice, display.strips[slice.fsp].latest);
  if (slice.temporal_refs_valid) return check_temporal_keys(slice, temporal_cache) && held;
  // Does not stop at the first failure, so each missing version is logged.
  for (const int which : {0, 1}) held &= check_other_strip(slice, which, display);
  return held;
}

}  // namespace zarko
