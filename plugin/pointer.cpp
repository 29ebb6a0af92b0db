#include "plugin/pointer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "config/env.h"
#include "mgmt/session_event.h"
#include "plugin/context.h"
#include "plugin/display.h"
#include "plugin/host_thread.h"
#include "runtime/event_log.h"

namespace zarko::plugin {
namespace {

constexpr uint32_t extended_capabilities = 1;
constexpr uint32_t us_per_ms = 1000;

const sZUVO_RMQ_HOST_API& host = context.host;

// ---- Shapes. The host may keep one until the next of its type, so each lives here. Host thread.

constexpr size_t max_bitmap_size = 65536;

std::array<uint32_t, max_bitmap_size / sizeof(uint32_t)> alpha_pixels;
alignas(uint32_t) std::array<uint8_t, max_bitmap_size> and_mask;
alignas(uint32_t) std::array<uint8_t, max_bitmap_size> xor_mask;
sZUVO_RMQ_CURSOR_SHAPE alpha_cursor;
sZUVO_RMQ_CURSOR_SHAPE color_cursor;

sZUVO_RMQ_CURSOR_SHAPE outline_of(const sZUVO_KMP_PTR_SHAPE& shape, uint32_t type) {
  return {.type = type,
          .width = shape.width,
          .height = shape.height,
          .hot_x = shape.hot_x,
          .hot_y = shape.hot_y};
}

bool bitmap_fits(const char* which, size_t size) {
  if (size > max_bitmap_size)
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE, "%s bitmap size too large! (%zu)", which, size);
  return size <= max_bitmap_size;
}

const sZUVO_RMQ_CURSOR_SHAPE* make_alpha_cursor(const sZUVO_KMP_PTR_SHAPE& shape) {
  const size_t size = size_t{shape.width} * shape.height * sizeof(uint32_t);
  if (shape.data.size() != size) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE,
                   "Incorrect alpha pointer bitmap size! (got=%zu  expected=%zu)",
                   shape.data.size(), size);
    return nullptr;
  }
  if (!bitmap_fits("Alpha", size)) return nullptr;

  std::ranges::copy(std::as_bytes(shape.data),
                    std::as_writable_bytes(std::span{alpha_pixels}).begin());
  alpha_cursor = outline_of(shape, ZUVO_RMQ_CURSOR_ALPHA);
  alpha_cursor.alpha = {alpha_pixels.data()};
  return &alpha_cursor;
}

const sZUVO_RMQ_CURSOR_SHAPE* make_color_cursor(const sZUVO_KMP_PTR_SHAPE& shape) {
  const auto mask_size = [&shape](size_t bits_per_pixel) {  // rows are padded to 32 bits
    return shape.height * sizeof(uint32_t) * ((shape.width * bits_per_pixel + 31) / 32);
  };
  const size_t and_size = mask_size(shape.planes);
  const size_t xor_size = mask_size(shape.bits_per_pixel);
  if (shape.data.size() != and_size + xor_size) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE,
                   "Incorrect color pointer bitmap size! (got=%zu  expected=%zu+%zu)",
                   shape.data.size(), and_size, xor_size);
    return nullptr;
  }
  if (!bitmap_fits("AND", and_size) || !bitmap_fits("XOR", xor_size)) return nullptr;

  std::ranges::copy(shape.data.first(and_size), and_mask.begin());
  std::ranges::copy(shape.data.subspan(and_size), xor_mask.begin());
  color_cursor = outline_of(shape, ZUVO_RMQ_CURSOR_COLOR);
  color_cursor.color = {shape.planes, and_mask.data(), shape.bits_per_pixel, xor_mask.data()};
  return &color_cursor;
}

// ---- What runs on the host thread

void update_pointer_shape_thunk(const sZUVO_KMP_PTR_SHAPE& shape) {
  const sZUVO_RMQ_CURSOR_SHAPE* cursor = nullptr;
  switch (shape.type) {
    case kmp_shape_alpha: cursor = make_alpha_cursor(shape); break;
    case kmp_shape_color: cursor = make_color_cursor(shape); break;
    default:
      ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_NOT_SUPPORTED,
                     "Pointer shape bitmap type %d is not supported by the GSN!", shape.type);
  }
  if (!cursor) return;
  call_host(host.setCursorShape, host.context, cursor);
  call_host(host.setCursorVisible, host.context, true);
}

void set_kbd_state_thunk(const sZUVO_KMP_KBD_STATE& from) {
  constexpr std::pair<uint8_t, uint32_t> locks[] = {{kmp_lock_num, ZUVO_RMQ_LOCK_NUM},
                                                    {kmp_lock_caps, ZUVO_RMQ_LOCK_CAPS},
                                                    {kmp_lock_scroll, ZUVO_RMQ_LOCK_SCROLL},
                                                    {kmp_lock_kana, ZUVO_RMQ_LOCK_KANA}};
  sZUVO_RMQ_KEYBOARD_STATE state{};
  uint32_t valid = 0;
  if (from.update_rate) {
    valid |= ZUVO_RMQ_KEYBOARD_VALID_REPEAT;
    state.repeat_delay_us = from.repeat_delay_ms * us_per_ms;
    state.repeat_period_us = from.repeat_interval_ms * us_per_ms;
  }
  if (from.update_locale) {
    valid |= ZUVO_RMQ_KEYBOARD_VALID_LOCALE;
    state.layout = from.layout;
    state.language = from.language;
  }
  if (from.update_locks) {
    valid |= ZUVO_RMQ_KEYBOARD_VALID_LOCKS;
    for (const auto& [theirs, ours] : locks) state.locks |= from.lock_status & theirs ? ours : 0;
  }
  call_host(host.setKeyboardState, &state, valid);
}

int32_t to_pixels(uint32_t fraction, int32_t extent) {
  const int64_t pixels = int64_t{fraction} * extent / kmp_location_full_scale;
  return static_cast<int32_t>(std::min<int64_t>(pixels, std::numeric_limits<int32_t>::max()));
}

void set_ptr_location_thunk(const sZUVO_KMP_PTR_LOCATION& location) {
  const int32_t x = to_pixels(location.x, current_frame().width);
  const int32_t y = to_pixels(location.y, current_frame().height);
  const bool relative = context.relative_mode;
  if (!relative) ZUVO_LOG_INFO(CLIENT, "Server is setting/warping pointer to:  X=%d  Y=%d", x, y);
  if (const auto move = relative ? host.updateCursorPosition : host.warpCursorPosition)
    return move(host.context, x, y);
  ZUVO_LOG_INFO_RC(
      CLIENT, ZUVO_ERR_FAILURE,
      "set_ptr_location_thunk: rGSN does not support %s()! Skipping setting the cursor position!",
      relative ? "updateCursorPosition" : "warpCursorPosition");
}

// ---- The mouse mode

// Decides it, and tells the host in the given way and then the input manager.
void apply_mouse_mode(void (*tell_host)(bool absolute)) {
  const bool relative = context.relative_mouse_negotiated &&
                        (context.relative_mouse_configured || context.relative_mouse_requested);
  context.relative_mode = relative;
  if (!host.setMouseAbsolute) return;
  ZUVO_LOG_INFO(CLIENT, "Setting mouse to the %s mode", relative ? "relative" : "absolute");
  tell_host(!relative);
  call_manager(&manager_calls::set_mouse_mode, session_pri,
               relative ? kmp_mouse_mode::relative : kmp_mouse_mode::absolute);
}

}  // namespace

eZUVO_ERR update_pointer_shape_cback(const sZUVO_KMP_PTR_SHAPE& shape) {
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  return post_and_wait(
      {"update_pointer_shape_thunk", [&] { update_pointer_shape_thunk(shape); }},
      "update_pointer_shape_cback: failed to get semaphore after %d timer-ticks. Waiting on Nebrix GSN to release. Retrying...");
}

eZUVO_ERR set_kbd_state_cback(const sZUVO_KMP_KBD_STATE& state) {
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  return post_and_wait(
      {"set_kbd_state_thunk", [&] { set_kbd_state_thunk(state); }},
      "set_kbd_state_cback: failed to get semaphore after waitin %d timer-ticks. Waiting on Nebrix GSN to release. Retrying...");
}

eZUVO_ERR set_ptr_visibility_cback(bool visible) {
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  return post_and_wait(
      {"set_ptr_visibility_thunk",
       [=] { call_host(host.setCursorVisible, host.context, visible); }},
      "set_ptr_visibility_cback: failed to get semaphore after waiting %d timer-ticks. Waiting on Nebrix GSN to release. Retrying...");
}

eZUVO_ERR set_ptr_location_cback(const sZUVO_KMP_PTR_LOCATION& location) {
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  if (!context.pointer_location_updates) return ZUVO_SUCCESS;
  return post_and_wait(
      {"set_ptr_location_thunk", [&] { set_ptr_location_thunk(location); }},
      "set_ptr_location_cback: failed to get semaphore after waiting %d timer-ticks.");
}

void reset_mouse_mode_and_capabilities() {
  context.relative_mode = false;
  context.relative_mouse_requested = false;
  call_host(host.setMouseAbsolute, host.context, true);
  context.relative_mouse_configured = env_enabled("zarko.enable_relative_mouse");
  call_host(host.setExtendedCapabilities, host.context, extended_capabilities);
  call_host(host.setCapabilities, host.context, ZUVO_RMQ_CAPABILITY_BASE);
}

void set_client_capabilities() {
  uint32_t negotiated = 0;
  if (call_manager(&manager_calls::get_negotiated_caps, session_pri, negotiated) != ZUVO_SUCCESS)
    negotiated = 0;
  context.relative_mouse_negotiated = negotiated & kmp_cap_relative_mouse;
  if (!host.setCapabilities) return;

  uint32_t capabilities = ZUVO_RMQ_CAPABILITY_BASE;
  const auto offer = [&](uint32_t needed, uint32_t capability, const char* name) {
    ZUVO_LOG_INFO(CLIENT, "%s %s capability", negotiated & needed ? "Enabling" : "Disabling", name);
    if (negotiated & needed) capabilities |= capability;
  };
  offer(kmp_cap_touch, ZUVO_RMQ_CAPABILITY_TOUCH, "touch Input");
  offer(kmp_cap_relative_mouse, ZUVO_RMQ_CAPABILITY_RELATIVE_MOUSE, "Relative Mouse");
  call_host_directly([=] { host.setCapabilities(host.context, capabilities); });
}

void set_mouse_mode() {
  if (session_is_tearing_down(__func__)) return;
  apply_mouse_mode([](bool absolute) {
    post_and_wait_briefly(
        {"set_mouse_mode_thunk", [=] { host.setMouseAbsolute(context.self, absolute); }});
  });
}

void DADisablePointerLocationUpdates(sZUVO_RMQ_PLUGIN_CTXT* plugin) {
  if (plugin) context.pointer_location_updates = false;
}

void DAEnablePointerLocationUpdates(sZUVO_RMQ_PLUGIN_CTXT* plugin) {
  if (plugin) context.pointer_location_updates = true;
}

void DASetRelativeMouse(sZUVO_RMQ_PLUGIN_CTXT*, uint8_t relative) {
  if (!context.running) return;
  ZUVO_LOG_INFO(CLIENT, "rGSN is notifying us to set the mouse mode to relative=%d", relative);
  context.relative_mouse_requested = relative != 0;
  apply_mouse_mode([](bool absolute) { host.setMouseAbsolute(host.context, absolute); });
}

}  // namespace zarko::plugin
