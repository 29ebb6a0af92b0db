// The decoder's controller. Slices enter a ring of slots in their order of arrival, are decoded in
// any order that cannot change the outcome, and complete in their order of arrival again.
//
// Everything here runs on "mgmt_img" and needs no lock, except decode_on_thread. That touches only
// its slot, the frame store of its strip, the shown planes of the strips that it refers to, and the
// caches, which have locks of their own.
//
// controller.cpp schedules; admission.cpp keeps the displays and their strips.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/control/frame_buffer.h"
#include "decoder/control/repaint_policy.h"
#include "decoder/control/slot.h"
#include "decoder/control/strips.h"
#include "decoder/records.h"
#include "decoder/services.h"
#include "decoder/stream/packet_queue.h"

namespace zarko {

class cSW_CLIENT_IPC {
 public:
  // Switches a cache that cannot be made off in the configuration.
  cSW_CLIENT_IPC(sZUVO_IMG_DECODER_CFG& config, const display_host& host, uint32_t thread_count);

  uint32_t available_slices() { return packet_queue_.queued_slices(); }
  uint32_t slices_on_threads() const;
  bool holds_slices() const { return head_ != tail_; }

  // These two need every slot empty.
  void set_quant_tables();
  eZUVO_ERR configure_decoder_displays();

  void set_subsession_id(uint8_t id);
  void blank_displays() { frame_buffer_.blank(); }
  void log_stats() { repaint_policy_.log_stats(); }

  slice_results decode_multiple_slices();
  // For the lane that done_callback was given.
  slice_results thread_done(uint32_t lane);

 private:
  class strip_claims;

  // ---- Scheduling

  void create_caches();
  size_t next(size_t slot) const { return (slot + 1) % slots_.size(); }
  bool threaded() const { return thread_count_ > 1; }

  slice_results decode_single_slice();
  void dispatch_pass(uint32_t& available);
  bool take_slice(cSW_CLIENT_DECODER& slot);
  void try_to_start(cSW_CLIENT_DECODER& slot, const strip_claims& claims);
  void dispatch(cSW_CLIENT_DECODER& slot);
  void refuse(cSW_CLIENT_DECODER& slot);
  static void decode_on_thread(cSW_CLIENT_DECODER& slot);
  bool collect_results(slice_results& results);

  // ---- Displays and strips

  void alloc_frame_stores(const sZUVO_IMG_DECODER_LAYOUT& layout);
  void reset_strips();

  // Status OK if the slice may be decoded, which then is its strip's latest version.
  eZUVO_IMG_DECODER_STATUS admit_slice(sZUVO_IMG_DECODER_SLICE& slice);
  void push_version(strip_record& strip, const sZUVO_IMG_DECODER_SLICE& slice);
  void finish_slice(cSW_CLIENT_DECODER& slot);
  void slice_complete(cSW_CLIENT_DECODER& slot);

  sZUVO_IMG_DECODER_CFG& config_;
  cVRDMA_PACKET_QUEUE packet_queue_;

  MultiThreadedTracker tracker_;
  std::unique_ptr<ClientCache> tile_cache_;
  std::unique_ptr<TemporalCache> temporal_cache_;

  // The slots from the head up to the tail hold slices.
  std::vector<std::unique_ptr<cSW_CLIENT_DECODER>> slots_;
  size_t head_ = 0;
  size_t tail_ = 0;
  // The slices on the threads, running or queued: each lane holds one slot, or none. There are
  // decoder_jobs_per_thread lanes for each thread.
  const uint32_t thread_count_;
  std::vector<cSW_CLIENT_DECODER*> lanes_;
  uint32_t sequence_ = 0;

  uint8_t subsession_id_ = 255;
  std::array<display_context, ZUVO_IMG_DECODER_MAX_DISPLAYS> displays_;
  reference_pool pool_;
  repaint_policy repaint_policy_;
  external_frame_buffer frame_buffer_;
};

}  // namespace zarko
