/*
 * Turns the client's keyboard, mouse, touch and locale input into lines of text that a test can
 * wait for, and sends pointer and keyboard state the other way. started() registers callbacks with
 * the KMP manager; an input callback formats its record with describe(), stores it through
 * heard(), and for a key or mouse event then marks the desktop. events_ and heard_at_ grow and
 * empty together under mutex_, and changed_ wakes those who wait for a count. The marking state
 * stays outside that lock: keys_pressed_ is atomic, and last_buttons_ is used only from the mouse
 * callback.
 */
#include "testbed/server/input.h"

#include <algorithm>
#include <cstdio>

#include "input/kmp/kmp.h"
#include "mgmt/session_event.h"

namespace zarko::testbed {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t ring_side = 32;
constexpr uint32_t mark_colour = 0xFFD000;
constexpr uint32_t key_mark_width = 6;
constexpr uint32_t key_mark_height = 10;
constexpr uint32_t key_mark_gap = 2;
constexpr uint32_t click_mark_radius = 3;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string describe(const sZUVO_KMP_KBD_EVENT& key) {
  return "key " + hex(key.key_code) + " flags " + hex(key.flags);
}

std::string describe(const sZUVO_KMP_MOUSE_EVENT& mouse) {
  return "mouse " + std::to_string(mouse.x) + "," + std::to_string(mouse.y) + " move " +
         std::to_string(mouse.dx) + "," + std::to_string(mouse.dy) + " wheel " +
         std::to_string(mouse.wheel) + " buttons " + hex(mouse.buttons) +
         (mouse.position_mode == kmp_position_absolute ? " absolute" : " relative");
}

std::string describe(const sZUVO_KMP_TOUCH_FRAME& frame) {
  std::string text = "touch " + std::to_string(frame.point_count) + " points";
  for (const sZUVO_KMP_TOUCH_POINT& point : std::span{frame.points}.first(frame.point_count)) {
    text += " " + std::to_string(point.id) + ":" + std::to_string(point.x) + "," +
            std::to_string(point.y) + "/" + std::to_string(point.option_count);
  }
  return text + " trailer " + hex(frame.trailer);
}

std::string describe(const sZUVO_KMP_KBD_LOCALE& locale) {
  return "locale " + hex(locale.language) + " " + hex(locale.layout);
}

std::string describe(const sZUVO_KMP_LOCALE_LIST& list) {
  std::string text = "locales " + std::to_string(list.count);
  // The line gives the count as received, but lists no more than the first kmp_max_locales entries
  // of it.
  for (uint32_t index = 0; index < std::min(list.count, kmp_max_locales); ++index) {
    text += " " + hex(list.languages[index]) + "/" + hex(list.layouts[index]);
  }
  return text;
}

}  // namespace

pointer_shape ring_pointer(uint32_t colour, uint8_t border) {
  pointer_shape shape{.outline = {.type = kmp_shape_alpha,
                                  .hot_x = ring_side / 2,
                                  .hot_y = ring_side / 2,
                                  .width = ring_side,
                                  .height = ring_side}};
  const int centre = ring_side / 2;
  // With the default border of 4, outer is 12 and inner is 8, so the ring takes the pixels whose
  // squared distance from the centre is 65 to 144.
  const int outer = centre - border;
  const int inner = outer - 4;
  for (int y = 0; y < ring_side; ++y) {
    for (int x = 0; x < ring_side; ++x) {
      const int dx = x - centre;
      const int dy = y - centre;
      const int distance = dx * dx + dy * dy;
      const bool on_ring = distance <= outer * outer && distance > inner * inner;
      // Five pixels: the hot spot itself and its four direct neighbours.
      const bool dot = distance <= 1;
      // Alpha is forced to opaque here, so the caller's colour needs only its low 24 bits; every
      // other pixel is zero, which is fully transparent.
      const uint32_t pixel = on_ring || dot ? colour | 0xFF000000u : 0;
      // The low byte goes first: 0xFFE03030 is stored as 30 30 E0 FF.
      for (int byte = 0; byte < 4; ++byte) shape.data.push_back(uint8_t(pixel >> (8 * byte)));
    }
  }
  return shape;
}

remote_input::remote_input(std::shared_ptr<desktop> screen) : screen_{std::move(screen)} {}

std::vector<std::string> remote_input::events() const {
  const std::scoped_lock lock{mutex_};
  return events_;
}

bool remote_input::wait_for_events(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  // The condition is tested before any waiting, so events already held count at once. Events that
  // were taken out no longer count.
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

std::vector<std::string> remote_input::take_events(size_t count, std::chrono::milliseconds limit) {
  std::vector<std::string> texts;
  for (timed_event& event : take_timed_events(count, limit)) texts.push_back(std::move(event.text));
  return texts;
}

std::vector<remote_input::timed_event> remote_input::take_timed_events(
    size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  // The result of the wait is not used: after a timeout the caller gets what there is, perhaps
  // nothing, and must look at the size. If more than `count` have come, all of them are taken.
  changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  std::vector<timed_event> taken;
  for (size_t i = 0; i < events_.size(); ++i) taken.push_back({events_[i], heard_at_[i]});
  // Both lists are emptied under the same lock, or the times would no longer match their events by
  // index.
  events_.clear();
  heard_at_.clear();
  return taken;
}

void remote_input::heard(std::string event) {
  // The time is read before the lock is taken, so waiting for another thread does not make the
  // event look later than it was.
  const auto now = std::chrono::steady_clock::now();
  const std::scoped_lock lock{mutex_};
  events_.push_back(std::move(event));
  heard_at_.push_back(now);
  // Waiters may be after different counts, so all of them have to test again.
  changed_.notify_all();
}

// ---- The host role's calls

eZUVO_ERR remote_input::send_pointer_shape(const pointer_shape& shape, bool force) {
  byte_span bitmap;
  const auto size = static_cast<uint32_t>(shape.data.size());
  if (const eZUVO_ERR status = zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(session_pri, size, bitmap)) {
    return status;
  }
  std::ranges::copy(shape.data, bitmap.begin());
  sZUVO_KMP_PTR_SHAPE outline = shape.outline;
  // The outline is a copy, so the caller's shape stays as it was. The span is cut to the shape's
  // own length, whatever the length of the buffer.
  outline.data = bitmap.first(shape.data.size());
  return zuvo_mgmt_kmp_send_pointer_shape(session_pri, &outline, force);
}

eZUVO_ERR remote_input::set_pointer_visibility(bool visible) {
  return zuvo_mgmt_kmp_set_pointer_visibility(session_pri, visible);
}

eZUVO_ERR remote_input::set_pointer_location(uint32_t x, uint32_t y) {
  return zuvo_mgmt_kmp_set_pointer_location(session_pri, {x, y});
}

eZUVO_ERR remote_input::update_kbd_locks(uint8_t locks) {
  return zuvo_mgmt_kmp_update_kbd_locks(session_pri, locks);
}

eZUVO_ERR remote_input::update_kbd_rate(uint16_t interval_ms, uint16_t delay_ms) {
  return zuvo_mgmt_kmp_update_kbd_rate(session_pri, interval_ms, delay_ms);
}

// ---- What the KMP manager calls, on its thread

void remote_input::started() {
  // Wraps a handler that returns nothing in the signature that the manager wants, and reports 0
  // each time. The handlers below hold a plain `this`, so this object must outlive the manager's
  // use of them.
  const auto on = [](eZUVO_MGMT_KMP_CBACK_ID id, auto handle) {
    zuvo_mgmt_kmp_register_event_cback(session_pri, id,
                                       [handle](eZUVO_MGMT_KMP_CBACK_ID, kmp_cback_data& data) {
                                         handle(data);
                                         return 0;
                                       });
  };
  on(ZUVO_MGMT_KMP_CBACK_ID_KBD_EVENT, [this](kmp_cback_data& data) {
    const auto& key = std::get<sZUVO_KMP_KBD_EVENT>(data);
    // The event is heard before its mark is drawn, so a test that needs the mark should watch
    // keys_pressed() and not the events.
    heard(describe(key));
    // Bit 0 of the flags tells a press from a release.
    mark_key((key.flags & 1) != 0);
  });
  on(ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT, [this](kmp_cback_data& data) {
    const auto& mouse = std::get<sZUVO_KMP_MOUSE_EVENT>(data);
    heard(describe(mouse));
    mark_click(mouse);
  });
  on(ZUVO_MGMT_KMP_CBACK_ID_TOUCH_EVENT,
     [this](kmp_cback_data& data) { heard(describe(std::get<sZUVO_KMP_TOUCH_FRAME>(data))); });
  on(ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_LOCALE,
     [this](kmp_cback_data& data) { heard(describe(std::get<sZUVO_KMP_KBD_LOCALE>(data))); });
  on(ZUVO_MGMT_KMP_CBACK_ID_SET_MULTIPLE_LOCALE,
     [this](kmp_cback_data& data) { heard(describe(std::get<sZUVO_KMP_LOCALE_LIST>(data))); });
  // After a change of locale the client is told the state of the server's keyboard.
  on(ZUVO_MGMT_KMP_CBACK_ID_GET_KBD_STATE, [](kmp_cback_data& data) {
    // This must be a reference: the answer goes back to the manager in the same record.
    auto& state = std::get<sZUVO_KMP_KBD_STATE>(data);
    state.lock_status = first_locks;
    state.repeat_interval_ms = first_repeat_interval_ms;
    state.repeat_delay_ms = first_repeat_delay_ms;
  });
  on(ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE, [this](kmp_cback_data&) { input_channel_opened(); });
}

void remote_input::input_channel_opened() {
  update_kbd_locks(first_locks);
  update_kbd_rate(first_repeat_interval_ms, first_repeat_delay_ms);
  send_pointer_shape(ring_pointer(0xE03030));
}

// Each key pressed adds a block to a line along the top of the desktop; a click makes a dot.
void remote_input::mark_key(bool down) {
  if (!down) return;
  // The number of earlier presses is the index of this block. A separate load and store are enough
  // because one thread alone writes the counter.
  const uint32_t index = keys_pressed_;
  if (screen_) {
    screen_->draw([&](picture& image) {
      // A picture 640 wide holds 80 blocks of 8 pixels a line, so index 85 lands at left 40, top
      // 12. After 8 lines the blocks start again at the top, over the old ones.
      const uint32_t per_line = image.width / (key_mark_width + key_mark_gap);
      // Under 8 pixels of width no block fits, and the remainder below would divide by zero. The
      // key is still counted.
      if (per_line == 0) return;
      const uint32_t left = index % per_line * (key_mark_width + key_mark_gap);
      const uint32_t top = index / per_line % 8 * (key_mark_height + key_mark_gap);
      for (uint32_t y = top; y < std::min(top + key_mark_height, image.height); ++y) {
        for (uint32_t x = left; x < left + key_mark_width; ++x) image.at(x, y) = mark_colour;
      }
    });
  }
  keys_pressed_ = index + 1;
}

void remote_input::mark_click(const sZUVO_KMP_MOUSE_EVENT& mouse) {
  // Only buttons that were up before count: going from 0x1 to 0x3 is a press, while dragging with
  // 0x1 held is not.
  const bool pressed = (mouse.buttons & ~last_buttons_) != 0;
  // Stored before the early return, so that relative events, which leave no mark, still keep the
  // button state current.
  last_buttons_ = mouse.buttons;
  if (!screen_ || !pressed || mouse.position_mode != kmp_position_absolute) return;
  screen_->draw([&](picture& image) {
    const auto radius = static_cast<int64_t>(click_mark_radius);
    for (int64_t dy = -radius; dy <= radius; ++dy) {
      for (int64_t dx = -radius; dx <= radius; ++dx) {
        // Signed arithmetic lets a dot at the edge reach negative coordinates, which are then
        // skipped: a click at 0,0 draws just the quarter that lies inside.
        const int64_t x = int64_t{mouse.x} + dx;
        const int64_t y = int64_t{mouse.y} + dy;
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        if (dx * dx + dy * dy <= radius * radius) image.at(x, y) = mark_colour;
      }
    }
  });
}

}  // namespace zarko::testbed
