// Scheduling: from the packet queue into the ring, from the ring to the threads, and results out.
//
//   empty -> waiting -> decoding -> decoded -> empty
//               `-> result_ready -> empty          malformed, dropped or refused

#include "decoder/control/controller.h"

#include <algorithm>
#include <new>
#include <utility>

#include "decoder/control/threads.h"
#include "runtime/event_log.h"
#include "runtime/rtos/clock.h"
#include "runtime/util/system_info.h"

namespace zarko {
namespace {

// Beyond one for each lane: for slices that wait their turn, to start or to complete.
constexpr uint32_t spare_slots = 10;

// Runs slices through a ring of slots, from head_, the oldest, to tail_, where the next one is
// taken in. Slices may start out of order, as soon as strip_claims finds no clash with older ones,
// but they complete and leave strictly from the head. decode_multiple_slices takes in and starts
// slices, and thread_done frees a lane when a decode ends; both then collect what is ready.
// Without threads there is one slot, and a slice is decoded within the call.
uint32_t lane_count(uint32_t thread_count) {
  return thread_count > 1 ? thread_count * decoder_jobs_per_thread : 1;
}

}  // namespace

// What the earlier slices in the ring write and read, which decides whether a later one may start.
class cSW_CLIENT_IPC::strip_claims {
 public:
  void count_busy(const cSW_CLIENT_DECODER& slot) {
    const sZUVO_IMG_DECODER_SLICE& slice = slot.slice;
    claim& own = claims_[slice.display][slice.fsp];
    // This reads written before the next line sets it, so a second slice on the strip makes it
    // false. A waiting slice has not pushed its version yet, so the strip does not yet hold the
    // one before it as previous.
    own.previous_is_stable = !own.written && slot.state != slot_state::waiting;
    own.written = true;
    own.writer_id = slice.f_seq_id;
    for (const strip_reference& reference : slice.references) {
      if (const auto strip = reference.busy_strip()) claims_[slice.display][*strip].read = true;
    }
  }

  bool allow(const sZUVO_IMG_DECODER_SLICE& slice) const {
    const claim& own = claims_[slice.display][slice.fsp];
    // A strip has one writer at a time, on which the unlocked access to the tile cache's keys
    // relies, and it is not written while an older slice reads it or waits to.
    if (own.written || own.read) return false;
    return std::ranges::all_of(slice.references, [&](const strip_reference& reference) {
      const auto strip = reference.busy_strip();
      if (!strip) return true;
      // A strip that is being written can still be read in the version before. Temporal keys name
      // no version, so they cannot tell.
      const claim& other = claims_[slice.display][*strip];
      // With strip 3 being written as id 8 by an admitted slice, a reference to its id 7 may go
      // ahead, while one to id 8 waits for the writer to complete.
      return !other.written || (other.previous_is_stable && other.writer_id != reference.id &&
                                !slice.temporal_refs_valid);
    });
  }

 private:
  struct claim {
    bool written = false;
    bool previous_is_stable = false;  // there is one writer, and it has been admitted
    uint8_t writer_id = 0;
    bool read = false;
  };

  std::array<std::array<claim, max_strips>, ZUVO_IMG_DECODER_MAX_DISPLAYS> claims_{};
};

cSW_CLIENT_IPC::cSW_CLIENT_IPC(sZUVO_IMG_DECODER_CFG& config, const display_host& host,
                               uint32_t thread_count)
    : config_(config),
      packet_queue_(*config.channel),
      tracker_(lane_count(thread_count), lane_count(thread_count) + spare_slots),
      thread_count_(thread_count),
      lanes_(lane_count(thread_count)),
      repaint_policy_(config),
      frame_buffer_(host) {
  create_caches();
  // The slots are given plain pointers, so the caches are created first; a cache that is off or
  // could not be allocated is null here.
  const image_caches caches{tile_cache_.get(), temporal_cache_.get(), tracker_};
  // For example, 4 lanes give 14 slots. At most 13 hold slices, since dispatch_pass leaves one
  // empty to tell a full ring from an empty one.
  const uint32_t slot_count = threaded() ? lane_count(thread_count) + spare_slots : 1;
  for (uint32_t index = 0; index < slot_count; ++index) {
    slots_.push_back(std::make_unique<cSW_CLIENT_DECODER>(index, caches));
  }
  set_quant_tables();
  packet_queue_.attach(config.post_slice_ready);
}

void cSW_CLIENT_IPC::create_caches() {
  if (config_.tile_cache_enabled) {
    ZUVO_LOG_INFO(
        IPC,
        "cSW_CLIENT_IPC: Creating client cache (size = %u tiles, available physical memory = %uMB/%uMB)",
        config_.tile_cache_tiles, zuvo_util_get_avail_phys_mem_mb(),
        zuvo_util_get_total_phys_mem_mb());
    ZUVO_LOG_INFO(IPC, "cSW_CLIENT_IPC: Creating client cache (vertical offset pairs = %u)",
                  config_.tile_pairs_enabled);
    tile_cache_.reset(new (std::nothrow) ClientCache{config_.tile_cache_tiles});
    if (!tile_cache_) {
      ZUVO_LOG_ERROR(IPC, ZUVO_ERR_NO_MEMORY,
                     "cSW_CLIENT_IPC: Failed to create client tile cache. Turning off.");
      config_.tile_cache_enabled = false;
    }
  }
  if (config_.temporal_cache_enabled) {
    // The constructor settles temporal_refs in config_; the references themselves get memory only
    // in activate.
    temporal_cache_.reset(new (std::nothrow) TemporalCache{config_});
    if (!temporal_cache_) {
      ZUVO_LOG_ERROR(IPC, ZUVO_ERR_NO_MEMORY,
                     "cSW_CLIENT_IPC: Failed to create client temporal cache. Turning off.");
      config_.temporal_cache_enabled = false;
    }
  }
}

void cSW_CLIENT_IPC::set_quant_tables() {
  for (const auto& slot : slots_) slot->set_quant_tables(config_.band_shift_table);
}

uint32_t cSW_CLIENT_IPC::slices_on_threads() const {
  return static_cast<uint32_t>(lanes_.size() - std::ranges::count(lanes_, nullptr));
}

slice_results cSW_CLIENT_IPC::decode_multiple_slices() {
  uint32_t available = available_slices();
  if (!threaded()) return available > 0 ? decode_single_slice() : slice_results{};

  // A result that leaves may free a slot, or a strip that a slice is waiting for.
  slice_results results;
  do {
    dispatch_pass(available);
  } while (collect_results(results));
  return results;
}

slice_results cSW_CLIENT_IPC::decode_single_slice() {
  cSW_CLIENT_DECODER& slot = *slots_.front();
  if (!take_slice(slot)) return {};
  // The one slot has no older slices beside it, so empty claims let it start at once.
  if (slot.state == slot_state::waiting) try_to_start(slot, {});
  if (slot.state == slot_state::decoded) finish_slice(slot);
  return {slot.take_result()};
}

// Starts whatever can start, oldest first, and takes new slices while there is a thread for them.
void cSW_CLIENT_IPC::dispatch_pass(uint32_t& available) {
  // The claims are built afresh on each pass, slot by slot, so they cover just the slices older
  // than the one being looked at.
  strip_claims claims;
  for (size_t at = head_; slices_on_threads() < lanes_.size(); at = next(at)) {
    cSW_CLIENT_DECODER& slot = *slots_[at];
    if (at == tail_) {
      // take_slice comes last because it removes packets from the queue, which must not happen
      // when the ring is full.
      if (available == 0 || next(tail_) == head_ || !take_slice(slot)) return;
      --available;
      tail_ = next(tail_);
    }
    if (slot.state == slot_state::empty) {
      ZUVO_LOG_ERROR(IPC, ZUVO_ERR_FAILURE, "Decoder %d state is empty", static_cast<int>(at));
      return;
    }
    if (slot.state == slot_state::waiting) try_to_start(slot, claims);
    // A slice that is still waiting counts too, so later ones cannot overtake it on a strip that
    // it needs. So does a decoded one, as its strip flips only in finish_slice. A refused slice
    // has changed no strip and claims nothing.
    if (slot.state != slot_state::result_ready) claims.count_busy(slot);
  }
}

// False if the queue had none after all.
bool cSW_CLIENT_IPC::take_slice(cSW_CLIENT_DECODER& slot) {
  std::optional<slice_packets> packets = packet_queue_.take_slice();
  if (!packets) return false;

  const bool long_chunks_allowed = config_.peer_generation == 2 && config_.video_protocol == 3;
  if (!slot.prepare_slice(std::move(*packets), config_)) {
    // A refused slice still keeps its place in the ring, so its result leaves in the order of
    // arrival.
    refuse(slot);
  } else if (slot.slice.too_long && !long_chunks_allowed) {
    ZUVO_LOG_ERROR(
        IPC, ZUVO_ERR_FAILURE,
        threaded()
            ? "%s: Bug 7187: - ctx stream too long and not video mode 3: Aborting multithreaded decoder slice !"
            : "%s: Bug 7187: - ctx stream too long and not video mode 3: Aborting slice !",
        "cSW_CLIENT_IPC::decode_multiple_slices");
    refuse(slot);
  } else {
    compute_ref_positions(slot.slice, displays_[slot.slice.display].strip_count());
    slot.state = slot_state::waiting;
  }
  return true;
}

void cSW_CLIENT_IPC::try_to_start(cSW_CLIENT_DECODER& slot, const strip_claims& claims) {
  // A dropped slice never touches its strip, so it need not wait for the claims.
  const bool drop = config_.channel->force_slice_drop() || config_.disable_pending;
  if (!drop && !claims.allow(slot.slice)) return;
  slot.result.status = drop ? ZUVO_IMG_DECODER_STATUS_DROPPED : admit_slice(slot.slice);
  if (slot.result.status == ZUVO_IMG_DECODER_STATUS_OK) {
    dispatch(slot);
  } else {
    refuse(slot);
  }
}

// A slice is reported consumed either here or in dispatch.
void cSW_CLIENT_IPC::refuse(cSW_CLIENT_DECODER& slot) {
  slot.state = slot_state::result_ready;
  slot.abort_slice();
  config_.channel->slice_consumed(slot.slice.slice_id);
}

void cSW_CLIENT_IPC::dispatch(cSW_CLIENT_DECODER& slot) {
  slot.slice.byte_count = config_.channel->slice_byte_count(slot.slice.slice_id);
  config_.channel->slice_consumed(slot.slice.slice_id);
  // Numbers follow the order of starting, not of arrival, and refused slices get none. The tracker
  // tells older slices from newer by the difference.
  slot.sequence = ++sequence_;
  if (!threaded()) {
    decode_on_thread(slot);
    slot.state = slot_state::decoded;
    return;
  }

  // There is a free lane, because dispatch_pass goes on only while fewer slices than lanes are on
  // threads.
  const auto lane = static_cast<uint32_t>(std::ranges::find(lanes_, nullptr) - lanes_.begin());
  lanes_[lane] = &slot;
  slot.state = slot_state::decoding;
  tracker_.add(slot.sequence);
  decoder_thread_run([&slot, lane, done = config_.done_callback] {
    decode_on_thread(slot);
    done(lane);
  });
}

void cSW_CLIENT_IPC::decode_on_thread(cSW_CLIENT_DECODER& slot) {
  const sZUVO_IMG_DECODER_SLICE& slice = slot.slice;
  const auto failed = [&](int error) {
    ZUVO_LOG_ERROR(
        IPC, ZUVO_ERR_FAILURE,
        "Slice decode failed with error %d in decoder %2d: d %d, fr %3d, fsp %2d f_seq %3d", error,
        static_cast<int>(slot.index), slice.display, slice.frame, slice.fsp, slice.f_seq);
    slot.result.status = ZUVO_IMG_DECODER_STATUS_BAD_DECODE;
  };

  slot.start_time_us = zuvo_rtos_clock_get_us();
  // These failures become a status, which finish_slice acts on later. A false return means that a
  // recall missed, and then finish_slice also lists the missing tiles.
  try {
    if (!slot.decode_slice()) {
      ZUVO_LOG_DETAIL(
          IPC,
          "Slice decode cache tile recall miss in decoder %2d: d %d, fr %3d, fsp %2d f_seq %3d",
          static_cast<int>(slot.index), slice.display, slice.frame, slice.fsp, slice.f_seq);
      slot.result.status = ZUVO_IMG_DECODER_STATUS_CACHE_MISS;
    }
  } catch (const sZUVO_IMG_DECODER_DECODE_ERROR_EXP& error) {
    failed(static_cast<int>(error.code));
  } catch (const std::bad_alloc&) {
    failed(ZUVO_ERR_NO_MEMORY);
  }
  slot.end_time_us = zuvo_rtos_clock_get_us();
}

slice_results cSW_CLIENT_IPC::thread_done(uint32_t lane) {
  slice_results results;
  // A lane that is out of range or idle yields no results and changes nothing.
  if (lane >= lanes_.size() || !lanes_[lane]) return results;
  cSW_CLIENT_DECODER& slot = *std::exchange(lanes_[lane], nullptr);
  slot.state = slot_state::decoded;
  tracker_.remove(slot.sequence);
  // The lane is already free, so slice_complete can see when the threads are idle. Nothing new is
  // started here; waiting slices start in decode_multiple_slices.
  collect_results(results);
  return results;
}

// Says whether there were any.
bool cSW_CLIENT_IPC::collect_results(slice_results& results) {
  const size_t before = results.size();
  for (; head_ != tail_; head_ = next(head_)) {
    cSW_CLIENT_DECODER& slot = *slots_[head_];
    // With slots 0 to 2 decoding, if 1 ends first nothing leaves; once 0 ends, both go in turn and
    // the loop stops at 2.
    if (slot.state == slot_state::decoded) {
      finish_slice(slot);
    } else if (slot.state != slot_state::result_ready) {
      break;
    }
    results.push_back(slot.take_result());
  }
  return results.size() > before;
}

}  // namespace zarko
