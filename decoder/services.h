// What the decoder needs of its neighbours: slices from the imaging manager's channel, and a frame
// buffer from the host application. The decoder calls all of it on "mgmt_img", with no lock held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "decoder/records.h"
#include "runtime/desc.h"
#include "runtime/status.h"

namespace zarko {

// Media channel 2 and the image service on it. The imaging manager implements it.
class image_channel {
 public:
  virtual ~image_channel() = default;

  // The channel's receive callback, for the transport to call on its own thread each time it has
  // queued a slice. An empty function removes it.
  virtual void set_slice_callback(std::function<void()> callback) = 0;

  virtual uint32_t queued_slices() = 0;

  // The oldest slice, or none: a descriptor for each packet, whose context() is the packet's tag.
  virtual desc_ptr receive_slice() = 0;

  // Asked before a slice starts: whether rate control wants it dropped.
  virtual bool force_slice_drop() = 0;

  // Told exactly once of each slice that was received, whatever becomes of it.
  virtual void slice_consumed(uint8_t slice_id) = 0;

  // The size that the service recorded for the slice.
  virtual uint32_t slice_byte_count(uint8_t slice_id) = 0;

  virtual uint32_t smoothed_rtt_ms() = 0;
};

// A display's place in the frame buffer; all zero for one that is not in use.
struct display_rectangle {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;

  bool operator==(const display_rectangle&) const = default;
};

using display_rectangles = std::array<display_rectangle, ZUVO_IMG_DECODER_MAX_DISPLAYS>;

// The host application's frame buffer. Either call may block until the host has served it, and
// either may be empty, when the decoder draws nothing.
struct display_host {
  // Asks for width * height pixels of 0x00RRGGBB, row after row. They stay valid until a later call
  // succeeds. A failure, or no pixels, leaves the previous buffer in use.
  std::function<eZUVO_ERR(uint32_t width, uint32_t height, uint32_t*& pixels,
                          const display_rectangles& displays)>
      allocate_external_fb;

  // Asks for a repaint.
  std::function<eZUVO_ERR(uint32_t x, uint32_t y, uint32_t width, uint32_t height)> update_display;
};

}  // namespace zarko
