// When a display is repainted. Normally that is when a frame ends and its hash shows that no strip
// is missing. But a picture with a stale strip is better than one that stands still, so it is also
// repainted when the missing slice is long in coming.
//
// There is no timer: "mgmt_img" asks each time a slice completes.
#pragma once

#include <cstdint>
#include <optional>

#include "decoder/control/strips.h"
#include "decoder/records.h"
#include "decoder/stream/slice.h"

namespace zarko {

class repaint_policy {
 public:
  explicit repaint_policy(const sZUVO_IMG_DECODER_CFG& config);

  // For a slice whose version has just been committed.
  bool should_repaint(const sZUVO_IMG_DECODER_SLICE& slice, const display_context& display);

  // The rates since the last call.
  void log_stats();

 private:
  struct update_counts {
    uint64_t changed = 0;
    uint64_t build = 0;
    uint64_t forced = 0;
  };

  bool frame_is_whole(const sZUVO_IMG_DECODER_SLICE& slice, const display_context& display,
                      uint64_t now_ms);
  bool is_overdue(int frame, uint64_t now_ms);

  const sZUVO_IMG_DECODER_CFG& config_;

  // Shared by all displays.
  std::optional<uint64_t> pending_since_ms_;
  std::optional<uint64_t> hash_failed_at_ms_;

  update_counts counts_;
  uint64_t counted_since_us_;
};

}  // namespace zarko
