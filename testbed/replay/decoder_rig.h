// A freshly made decoder, with stand-ins for all that surrounds it: the imaging channel, the
// imaging manager's loop, and the host's frame buffer. Tests, fuzzers and benchmarks drive it
// through the decoder's own interface.
//
// A process has one rig at a time. The thread that makes it plays "mgmt_img".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "decoder/decoder.h"
#include "testbed/picture/picture.h"
#include "testbed/replay/stream.h"

namespace zarko::testbed {

struct rig_options {
  uint32_t threads = 1;
  bool sse2 = true;
  bool caches = true;  // without, the decoder is made with neither
};

class decoder_rig : private image_channel {
 public:
  // The first rig starts whatever of the runtime is not running yet, and opens the RTOS layer.
  explicit decoder_rig(const rig_options& options = {});
  decoder_rig(const decoder_rig&) = delete;
  decoder_rig& operator=(const decoder_rig&) = delete;
  ~decoder_rig() override;

  // As a reset of the codec would; slices that have been pushed are finished first.
  eZUVO_ERR enable(const enable_step& step);

  // Whether the packet pool can hold the slice, once the slices before it have finished if need be.
  bool can_hold(const coded_slice& slice);

  // Queues a slice, as the transport would. It waits for earlier ones only if the pool needs it to,
  // and the pool must be able to hold it.
  void push(const coded_slice& slice);

  // Lets the decoder take what it can of the queued slices, as the imaging manager does when one
  // arrives, without waiting for any to finish.
  void start_queued();

  // Runs until every slice has its result, and gives the results since the last call.
  slice_results finish();

  sZUVO_IMG_DECODER_CFG config;
  sZUVO_IMG_DECODER_LAYOUT layout;

  // ---- What the decoder is told

  bool drop_slices = false;
  uint32_t rtt_ms = 0;
  bool refuse_frame_buffer = false;

  // ---- What it has done

  struct rectangle {
    uint32_t x, y, width, height;

    bool operator==(const rectangle&) const = default;
  };

  picture frame;
  display_rectangles displays;
  std::vector<rectangle> repaints;
  std::vector<uint8_t> consumed_ids;

 private:
  void set_slice_callback(std::function<void()> callback) override;
  uint32_t queued_slices() override { return static_cast<uint32_t>(queue_.size()); }
  desc_ptr receive_slice() override;
  bool force_slice_drop() override { return drop_slices; }
  void slice_consumed(uint8_t slice_id) override { consumed_ids.push_back(slice_id); }
  uint32_t slice_byte_count(uint8_t) override { return 0; }
  uint32_t smoothed_rtt_ms() override { return rtt_ms; }

  display_host make_host();
  void run_until_idle();
  void keep(slice_results results);

  std::function<void()> slice_callback_;
  std::deque<desc_ptr> queue_;
  size_t unfinished_ = 0;
  slice_results results_;
};

}  // namespace zarko::testbed
