#include "plugin/input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "mgmt/session_event.h"
#include "platform/user_interface.h"
#include "plugin/context.h"
#include "plugin/playback.h"
#include "runtime/event_log.h"
#include "runtime/util/time.h"

namespace zarko::plugin {
namespace {

bool is_shut_out(const sZUVO_RMQ_PLUGIN_CTXT* caller) { return caller && in_playback_mode(); }

sZUVO_KMP_KBD_EVENT key_record(uint32_t key_code, int8_t down) {
  return {key_code, static_cast<uint16_t>(down)};
}

sZUVO_KMP_TOUCH_POINT touch_point(const sZUVO_RMQ_TOUCH_POINT& from, uint32_t index) {
  if (from.option_count > kmp_max_touch_options) {
    ZUVO_LOG_ERROR(
        CLIENT, ZUVO_ERR_NOT_SUPPORTED,
        "SendTouchEvents: Can NOT pass all touch options for point %d to KMP. Dropping last %d options!",
        index, from.option_count - kmp_max_touch_options);
  }
  sZUVO_KMP_TOUCH_POINT point{from.id, from.x, from.y, from.flags,
                              std::min(from.option_count, kmp_max_touch_options)};
  for (uint16_t i = 0; i < point.option_count; ++i)
    point.options[i] = {from.options[i].type, from.options[i].value};
  return point;
}

// 0 for one that is too long to say.
int32_t extent(int32_t from, int32_t to) {
  const int64_t length = int64_t{to} - from;
  return std::in_range<int32_t>(length) ? static_cast<int32_t>(length) : 0;
}

eZUVO_ERR set_topology(std::span<const sZUVO_RMQ_RECT> displays) {
  std::vector<sZUVO_DISPLAY_TOPOLOGY> topology;
  bool valid = true;
  for (const sZUVO_RMQ_RECT& rect : displays) {
    const sZUVO_DISPLAY_TOPOLOGY display{rect.left, rect.top, extent(rect.left, rect.right),
                                         extent(rect.top, rect.bottom)};
    ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS,
                      "DASetDisplayTopology request: display[%zu]: posn=(%d, %d) w=%d h=%d.",
                      topology.size(), display.x, display.y, display.width, display.height);
    valid = valid && display.width > 0 && display.height > 0;
    topology.push_back(display);
  }
  return valid ? call_manager(&manager_calls::set_topology, topology) : ZUVO_ERR_INVALID_PARAM;
}

}  // namespace

void DASendMouseEvent(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_MOUSE_EVENT* event) {
  if (!event || is_shut_out(plugin)) return;
  if (in_playback_mode() && event->absolute) platform::set_cursor_position(event->x, event->y);

  sZUVO_KMP_MOUSE_EVENT record{
      .x = static_cast<uint32_t>(event->x),
      .y = static_cast<uint32_t>(event->y),
      .dx = event->dx,
      .dy = event->dy,
      .wheel = event->wheel,
      .position_mode = event->absolute ? kmp_position_absolute : kmp_position_relative};
  for (int button = 0; button < ZUVO_RMQ_MOUSE_BUTTONS; ++button) {
    if (event->buttons[button]) record.buttons |= 1 << button;
  }
  call_manager(&manager_calls::send_mouse, session_pri, record);
}

void DASendKeyEvent(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_EVENT* event) {
  if (!event || is_shut_out(plugin)) return;
  call_manager(&manager_calls::send_kbd, session_pri,
               std::array{key_record(event->key_code, event->down)});
}

void DASendKeyEvents(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_ENTRY* entries,
                     uint32_t count) {
  if ((!entries && count > 0) || is_shut_out(plugin)) return;
  if (count > ZUVO_RMQ_MAX_KEY_ENTRIES) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_INVALID_PARAM,
                   "%s: %d keyboard events exceeds the limit of %d. Dropping %d kbd events",
                   __func__, count, ZUVO_RMQ_MAX_KEY_ENTRIES, count - ZUVO_RMQ_MAX_KEY_ENTRIES);
    count = ZUVO_RMQ_MAX_KEY_ENTRIES;
  }
  std::vector<sZUVO_KMP_KBD_EVENT> records;
  records.reserve(count);
  for (const sZUVO_RMQ_KEY_ENTRY& entry : std::span{entries, count}) {
    records.push_back(key_record(entry.key_code, entry.down));
    if (entry.kind == ZUVO_RMQ_KEY_UNICODE) records.back().flags |= kmp_key_flag_unicode;
  }
  call_manager(&manager_calls::send_kbd, session_pri, records);
}

void SendTouchEvents(sZUVO_RMQ_PLUGIN_CTXT*, const sZUVO_RMQ_TOUCH_EVENT* event) {
  if (!event) return;
  if (event->point_count > kmp_max_touch_points) {
    ZUVO_LOG_ERROR(
        CLIENT, ZUVO_ERR_NOT_SUPPORTED,
        "SendTouchEvents: Can NOT pass all touch points to KMP. Dropping last %d points!",
        event->point_count - kmp_max_touch_points);
  }
  sZUVO_KMP_TOUCH_FRAME frame{.time_ms = zuvo_get_tick_ms(),
                              .point_count = std::min(event->point_count, kmp_max_touch_points),
                              .trailer = event->trailer};
  for (uint32_t i = 0; i < frame.point_count; ++i)
    frame.points[i] = touch_point(event->points[i], i);
  call_manager(&manager_calls::send_touch, session_pri, frame);
}

void DASetKeyboardLocale(sZUVO_RMQ_PLUGIN_CTXT*, const sZUVO_RMQ_KEYBOARD_STATE* state) {
  if (!state) return;
  const sZUVO_KMP_KBD_LOCALE locale{.language = state->language, .layout = state->layout};
  if (const eZUVO_ERR status = call_manager(&manager_calls::set_kbd_locale, session_pri, locale);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CLIENT, status,
                   "kmp_set_kbd_locale() failed!  Keyboard state is not being synced!");
  }
}

void DASendLocaleList(sZUVO_RMQ_PLUGIN_CTXT*, const sZUVO_RMQ_LOCALE_LIST* list) {
  if (!list) return;
  ZUVO_LOG_INFO(CLIENT, "DASendLocaleList: numLocales=%d", list->count);
  if (list->count == 0) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE, "Skipping sending locale list because numLocales=0!");
    return;
  }
  if (list->count > kmp_max_locales) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_FAILURE, "Sending only %d locales!  %d locales was requested!",
                   kmp_max_locales, list->count);
  }
  sZUVO_KMP_LOCALE_LIST record{.header = list->header,
                               .count = std::min(list->count, kmp_max_locales),
                               .trailer = std::to_array(list->trailer)};
  for (uint32_t i = 0; i < record.count; ++i) {
    record.layouts[i] = list->layouts[i];
    record.languages[i] = list->languages[i];
    ZUVO_LOG_INFO(CLIENT, "DASendLocaleList: langID[%d]=0x%X layoutID[%d]=0x%X", i,
                  record.languages[i], i, record.layouts[i]);
  }
  if (const eZUVO_ERR status =
          call_manager(&manager_calls::set_multiple_locale, session_pri, record);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CLIENT, status,
                   "kmp_set_locale_list() failed!  Keyboard state/locales are not being synced!");
  }
}

void DASetDisplayTopology(sZUVO_RMQ_PLUGIN_CTXT*, const sZUVO_RMQ_RECT* displays, uint32_t count) {
  const bool acceptable = displays && count >= 1 && count <= ZUVO_RMQ_MAX_DISPLAYS;
  const eZUVO_ERR status = acceptable ? set_topology({displays, count}) : ZUVO_ERR_INVALID_PARAM;
  if (status != ZUVO_SUCCESS)
    ZUVO_LOG_CRITICAL(CLIENT, status, "Error in DASetDisplayTopology: %d displays requested.",
                      count);
}

}  // namespace zarko::plugin
