// Where input waits between the host application's thread and "mgmt_kmp": a ring of keyboard
// records, a batch of mouse records and a ring of touch TLVs, each already in wire form. A plain
// value: the application context's "kmp_mutex" guards the one instance of each PRI.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "input/kmp/apdu.h"
#include "input/kmp/records.h"
#include "runtime/status.h"

namespace zarko::kmp {

inline constexpr size_t kbd_ring_size = 60'000;    // 3,000 records: one never wraps
inline constexpr size_t mouse_batch_size = 2'480;  // 124 records
inline constexpr size_t touch_ring_size = 32'760;
inline constexpr size_t largest_input_message = 32'760;  // what one HDC message of input carries

// Bytes in a ring that wrap from its end to its start.
template <size_t Size>
class byte_ring {
 public:
  size_t count() const { return count_; }
  size_t room() const { return Size - count_; }

  void put(byte_view bytes) {
    const size_t first = std::min(bytes.size(), Size - write_);
    std::ranges::copy(bytes.first(first), data_.begin() + write_);
    std::ranges::copy(bytes.subspan(first), data_.begin());
    write_ = (write_ + bytes.size()) % Size;
    count_ += bytes.size();
  }

  // Moves the oldest out.size() bytes into out.
  void take(byte_span out) {
    const size_t first = std::min(out.size(), Size - read_);
    std::ranges::copy(std::span{data_}.subspan(read_, first), out.begin());
    std::ranges::copy(std::span{data_}.first(out.size() - first), out.begin() + first);
    read_ = (read_ + out.size()) % Size;
    count_ -= out.size();
  }

  // All three indices: what is written next lands where what is read next comes from.
  void clear() { read_ = write_ = count_ = 0; }

 private:
  std::array<uint8_t, Size> data_{};
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
};

class input_buffers {
 public:
  // Unicode keys are skipped unless accepted. Stops at the first key that finds no room, with
  // ZUVO_ERR_NO_ROOM.
  eZUVO_ERR queue_kbd(std::span<const sZUVO_KMP_KBD_EVENT> keys, bool unicode_accepted,
                      uint32_t tick);
  // ZUVO_ERR_NO_ROOM when the batch is full.
  eZUVO_ERR queue_mouse(const sZUVO_KMP_MOUSE_EVENT& mouse, uint32_t tick);
  // ZUVO_ERR_NO_ROOM when the ring could not keep it with a byte to spare.
  eZUVO_ERR queue_touch(const sZUVO_KMP_TOUCH_FRAME& frame);

  // Each moves one HDC message into `out`, which holds the largest, and gives its length; 0 when
  // there is nothing. The keyboard gives at most largest_input_message bytes at a time, the touch
  // ring a whole unified input update.
  size_t take_mouse(byte_span out);
  size_t take_kbd(byte_span out);
  size_t take_touch(byte_span out);

  void clear_mouse() { mouse_count_ = 0; }
  void clear_kbd() { kbd_.clear(); }
  void clear_touch() { touch_.clear(); }

  size_t kbd_bytes() const { return kbd_.count(); }
  size_t mouse_bytes() const { return mouse_count_; }
  size_t touch_bytes() const { return touch_.count(); }

 private:
  byte_ring<kbd_ring_size> kbd_;
  std::array<uint8_t, mouse_batch_size> mouse_{};
  size_t mouse_count_ = 0;
  byte_ring<touch_ring_size> touch_;
  std::array<uint8_t, largest_touch_tlv> touch_scratch_{};
};

// Whether a frame differs enough from the last one sent to go at once: another number of points,
// another id, or a move of more than a tenth of the range.
bool touch_frame_changed(const sZUVO_KMP_TOUCH_FRAME& last, const sZUVO_KMP_TOUCH_FRAME& now);

}  // namespace zarko::kmp
