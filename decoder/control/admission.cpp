// The controller's displays and strips: setting them up, admitting a slice to one, and completing
// the slice.

#include "decoder/control/controller.h"

#include <new>

#include "decoder/control/layout.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

// Keeps two versions of each strip, the latest and the previous, each with a pool token and a mask
// of column planes. Admission checks a slice and pushes its version before decoding starts;
// completion flips the planes of the columns in the slice's mask, which makes its result the
// current one. If decoding fails, the flip is left out and the latest version is emptied. Displays
// have to be configured first, since a slice is given their frame stores and strip records.
bool fits_display(const sZUVO_IMG_DECODER_SLICE& slice, const display_context& display) {
  if (slice.width > static_cast<int>(ZUVO_IMG_DECODER_MAX_WIDTH)) {
    ZUVO_LOG_ERROR(IPC, ZUVO_ERR_FAILURE, "Dropping a slice - slice is too wide! (width=%d max=%d)",
                   slice.width, static_cast<int>(ZUVO_IMG_DECODER_MAX_WIDTH));
    return false;
  }
  if (slice.fsp >= display.strip_count() || slice.mb_columns() > display.mb_columns()) {
    ZUVO_LOG_ERROR(IPC, ZUVO_ERR_FAILURE,
                   "Dropping a slice - slice is outside its display! (d=%d fsp=%d width=%d)",
                   slice.display, slice.fsp, slice.width);
    return false;
  }
  return true;
}

void log_failed_references(const sZUVO_IMG_DECODER_SLICE& slice, const strip_record& strip) {
  ZUVO_LOG_DETAIL(
      IPC,
      "Failed ref check d %d f %3d fsp %2d f_seq_id %3d ref %3d b %3d p %3d vld %d%d%d%d%d vert: %d hor: %d",
      slice.display, slice.frame, slice.fsp, slice.f_seq_id, slice.ref_slice0_id, strip.latest.id,
      strip.previous.id, slice.m2_valid, slice.m1_valid, slice.ref_slice0_valid, slice.p1_valid,
      slice.p2_valid, slice.vert_offset, slice.hor_offset);
}

std::vector<sZUVO_IMG_DECODER_MISSING_TILE> missing_tiles(const sZUVO_IMG_DECODER_SLICE& slice) {
  std::vector<sZUVO_IMG_DECODER_MISSING_TILE> missing;
  // Stops adding at max_missing_tiles, so the result names the first misses in slice order, single
  // tiles before pairs.
  const auto add_missing_tile = [&missing](const tile_source& source) {
    if (!source.missing || missing.size() == max_missing_tiles) return;
    missing.push_back({source.location, source.display_fsp(), source.fsid, source.extfsid});
  };
  for (const tile_entry& entry : slice.tile_entries) add_missing_tile(entry.source);
  for (const pair_entry& entry : slice.pair_entries) {
    for (const tile_source& source : entry.sources) add_missing_tile(source);
  }
  return missing;
}

}  // namespace

// ---- Setting up

eZUVO_ERR cSW_CLIENT_IPC::configure_decoder_displays() {
  ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: Configuring decoder displays.");
  // The old displays go first, so that a failure below leaves none, and config_.layout is replaced
  // only once the new strips are set up.
  displays_ = {};

  const std::optional<sZUVO_IMG_DECODER_LAYOUT> layout = place_displays(*config_.layout);
  if (!layout) {
    ZUVO_LOG_ERROR(IPC, ZUVO_ERR_INVALID_PARAM,
                   "cSW_CLIENT_IPC: The received topology does not fit a frame buffer.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  try {
    alloc_frame_stores(*layout);
    reset_strips();
  } catch (const std::bad_alloc&) {
    // Some stores may already exist when memory runs out; they go too, so no display is left half
    // set up.
    displays_ = {};
    ZUVO_LOG_CRITICAL(IPC, ZUVO_ERR_NO_MEMORY,
                      "cSW_CLIENT_IPC: Can't allocate memory for buffers.");
    return ZUVO_ERR_NO_MEMORY;
  }

  *config_.layout = *layout;
  if (layout->total_width != 0) frame_buffer_.allocate(*layout);
  return ZUVO_SUCCESS;
}

void cSW_CLIENT_IPC::alloc_frame_stores(const sZUVO_IMG_DECODER_LAYOUT& layout) {
  for (int index = 0; index < std::ssize(displays_); ++index) {
    const sZUVO_IMG_DECODER_LAYOUT::display& place = layout.displays[index];
    if (!place.enabled) continue;
    display_context& display = displays_[index];
    display.place = place;
    // Rounds up: a display two and a half strips high gets three stores, the last partly used.
    for (int top = 0; top < place.height; top += strip_height) {
      display.frame_stores.emplace_back(display.mb_columns(), config_.colour_uncompressed);
    }
    ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: Display %d is active: (%dx%d rot %d) with offset (%dx%d).",
                  index, place.width, place.height, static_cast<int>(place.rotation), place.x,
                  place.y);
  }
}

void cSW_CLIENT_IPC::reset_strips() {
  size_t total_strips = 0;
  for (display_context& display : displays_) {
    // There is one record for each frame store, so the stores must be allocated first. A disabled
    // display has none and adds nothing to the pool.
    const strip_record blank{.latest = {.toggles = make_column_mask(display.place.width)}};
    display.strips.assign(display.frame_stores.size(), blank);
    total_strips += display.strips.size();
  }
  pool_.pool_init(reference_pool::tokens_per_strip * total_strips);
}

void cSW_CLIENT_IPC::set_subsession_id(uint8_t id) {
  subsession_id_ = id;
  ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: New sub-session ID is %d", id);
}

// ---- Admission

eZUVO_IMG_DECODER_STATUS cSW_CLIENT_IPC::admit_slice(sZUVO_IMG_DECODER_SLICE& slice) {
  if (slice.subsession_id != subsession_id_) {
    ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: Received subsession id %d does not match expected %d",
                  slice.subsession_id, subsession_id_);
    set_subsession_id(slice.subsession_id);
  }

  display_context& display = displays_[slice.display];
  if (!fits_display(slice, display)) return ZUVO_IMG_DECODER_STATUS_BAD_DECODE;
  strip_record& strip = display.strips[slice.fsp];
  // This has to precede push_version, since the references are checked against the display as it
  // stands before the slice. A refusal here, or for want of a token, leaves the strip's versions
  // as they were.
  if (!check_references(slice, display, temporal_cache_.get())) {
    log_failed_references(slice, strip);
    return ZUVO_IMG_DECODER_STATUS_BAD_REF;
  }

  // The token is taken before push_version gives back the oldest one, so a strip may hold three
  // for a moment: previous, latest and new.
  const pool_token token = pool_.pool_alloc(slice.fsp);
  if (!token) return ZUVO_IMG_DECODER_STATUS_BAD_DECODE;
  slice.pool_slot = *token;
  push_version(strip, slice);
  slice.plane_select = strip.latest.toggles;
  slice.frame_stores = display.frame_stores;
  // This points into the display's own stores, so they must not be moved or rebuilt until the
  // slice completes.
  slice.frame_store = &display.frame_stores[slice.fsp];
  return ZUVO_IMG_DECODER_STATUS_OK;
}

// The latest version becomes the previous one, token and all. The new one lies in the same planes
// until its slice completes.
void cSW_CLIENT_IPC::push_version(strip_record& strip, const sZUVO_IMG_DECODER_SLICE& slice) {
  // With versions 5 and 6 held, slice 7 gives back 5's token, 6 becomes the previous version and 7
  // the latest.
  pool_.pool_release(strip.previous.slot);
  strip.previous = strip.latest;
  strip.latest = {slice.pool_slot, slice.f_seq_id, slice.frame, strip.previous.toggles};
}

// ---- Completion

void cSW_CLIENT_IPC::finish_slice(cSW_CLIENT_DECODER& slot) {
  if (slot.result.status == ZUVO_IMG_DECODER_STATUS_OK) return slice_complete(slot);

  // The strip's block states are now out of step with the server's. With no latest version, it
  // refuses every slice that builds on it, until the server sends it whole.
  slot.abort_slice();
  strip_version& latest = displays_[slot.slice.display].strips[slot.slice.fsp].latest;
  pool_.pool_release(latest.slot);
  // The toggles stay, since they still select the planes of the last completed slice; the other
  // fields return to their defaults.
  latest = {.toggles = latest.toggles};
  if (slot.result.status == ZUVO_IMG_DECODER_STATUS_CACHE_MISS) {
    slot.result.missing = missing_tiles(slot.slice);
  }
}

void cSW_CLIENT_IPC::slice_complete(cSW_CLIENT_DECODER& slot) {
  const sZUVO_IMG_DECODER_SLICE& slice = slot.slice;
  if (pool_.strip_of(slice.pool_slot) != slice.fsp) {
    ZUVO_LOG_ERROR(IPC, ZUVO_ERR_FAILURE, "cSW_CLIENT_IPC: whoa! fsp mismatch");
  }
  display_context& display = displays_[slice.display];
  strip_record& strip = display.strips[slice.fsp];
  // Toggles 0110 and col_mask 0011 give 0101: the two columns in the mask change planes and the
  // others stay. Until this line the strip's toggles still select the planes from before the
  // slice.
  strip.latest.toggles ^= slice.col_mask;
  strip.changed |= slice.col_mask;
  strip.committed_id = strip.latest.id;
  strip.committed_slot = strip.latest.slot;

  slot.result.end_of_frame = slice.is_last_slice;
  // This comes after the flip, so that a repaint takes in this slice.
  if (repaint_policy_.should_repaint(slice, display)) {
    // Threads that have no slice share the copy; those with one are not waited for.
    const bool threads_idle = threaded() && slices_on_threads() == 0;
    frame_buffer_.update_frame_buffer(display, threads_idle ? thread_count_ : 1);
  }
}

}  // namespace zarko
