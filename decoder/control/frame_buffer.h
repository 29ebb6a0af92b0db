// The host's frame buffer, into which "mgmt_img" copies what has changed when a frame is complete;
// decoder threads that have no slice to decode share the copy, and "mgmt_img" waits for them.
// Otherwise decoder threads may be writing later slices meanwhile, but only into planes that are
// not shown.
#pragma once

#include <cstdint>

#include "decoder/control/strips.h"
#include "decoder/services.h"

namespace zarko {

class external_frame_buffer {
 public:
  explicit external_frame_buffer(const display_host& host) : host_(host) {}

  // For a layout that has been placed. If the host refuses, the previous buffer stays, with its own
  // size, and is drawn into only if the layout fits it.
  void allocate(const sZUVO_IMG_DECODER_LAYOUT& layout);

  // Copies the display's changed columns, turned as it is, and asks for one repaint of them all.
  // With more than one part, decoder threads share the copy (see decoder_threads_share).
  void update_frame_buffer(display_context& display, uint32_t parts = 1);

  void blank();

 private:
  void repaint(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;

  const display_host& host_;
  uint32_t* pixels_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool layout_fits_ = false;
};

}  // namespace zarko
