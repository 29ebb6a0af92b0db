#include "input/kmp/input_buffers.h"

#include <cstdlib>
#include <utility>

#include "runtime/event_log.h"

namespace zarko::kmp {
namespace {

constexpr int touch_move_threshold = 6'553;

}  // namespace

eZUVO_ERR input_buffers::queue_kbd(std::span<const sZUVO_KMP_KBD_EVENT> keys, bool unicode_accepted,
                                   uint32_t tick) {
  for (size_t index = 0; index < keys.size(); ++index) {
    const sZUVO_KMP_KBD_EVENT& key = keys[index];
    if (!unicode_accepted && (key.flags & kmp_key_flag_unicode)) {
      ZUVO_LOG_INFO_RC(MGMT_KMP, ZUVO_ERR_NOT_SUPPORTED,
                       "%s: Host does not support Unicode input. Dropping unicode(0x%x) kbd event",
                       "mgmt_kmp_app_queue_kbd_updates", key.key_code);
      continue;
    }
    if (kbd_.room() < input_record_size) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NO_ROOM,
                     "%s: kbd quque overflow - Dropping %zu keyboard events",
                     "mgmt_kmp_app_queue_kbd_updates", keys.size() - index);
      return ZUVO_ERR_NO_ROOM;
    }
    kbd_.put(kbd_update_apdu(tick, key));
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR input_buffers::queue_mouse(const sZUVO_KMP_MOUSE_EVENT& mouse, uint32_t tick) {
  if (mouse_count_ >= mouse_batch_size) return ZUVO_ERR_NO_ROOM;
  std::ranges::copy(mouse_update_apdu(tick, mouse), mouse_.begin() + mouse_count_);
  mouse_count_ += input_record_size;
  return ZUVO_SUCCESS;
}

eZUVO_ERR input_buffers::queue_touch(const sZUVO_KMP_TOUCH_FRAME& frame) {
  const size_t length = write_touch_tlv(frame, touch_scratch_);
  if (length + touch_.count() >= touch_ring_size) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NO_ROOM,
                   "queue_touch_update: unified input queue overflow - Dropping a touch event!");
    return ZUVO_ERR_NO_ROOM;
  }
  touch_.put(std::span{touch_scratch_}.first(length));
  return ZUVO_SUCCESS;
}

size_t input_buffers::take_mouse(byte_span out) {
  const size_t length = std::exchange(mouse_count_, 0);
  std::ranges::copy(std::span{mouse_}.first(length), out.begin());
  return length;
}

size_t input_buffers::take_kbd(byte_span out) {
  const size_t length = std::min(kbd_.count(), largest_input_message);
  kbd_.take(out.first(length));
  return length;
}

size_t input_buffers::take_touch(byte_span out) {
  const size_t length = touch_.count();
  if (length == 0) return 0;
  byte_writer header{out};
  header.u32_be(KMP_APDU_UNIFIED_INPUT);
  header.u32_be(static_cast<uint32_t>(length));
  touch_.take(out.subspan(unified_input_header_size, length));
  return unified_input_header_size + length;
}

bool touch_frame_changed(const sZUVO_KMP_TOUCH_FRAME& last, const sZUVO_KMP_TOUCH_FRAME& now) {
  if (now.point_count != last.point_count) return true;
  for (uint32_t index = 0; index < now.point_count; ++index) {
    const sZUVO_KMP_TOUCH_POINT& was = last.points[index];
    const sZUVO_KMP_TOUCH_POINT& is = now.points[index];
    if (is.id != was.id || std::abs(is.x - was.x) > touch_move_threshold ||
        std::abs(is.y - was.y) > touch_move_threshold) {
      return true;
    }
  }
  return false;
}

}  // namespace zarko::kmp
