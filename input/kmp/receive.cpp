// What the KMP manager makes of the peer's APDUs, on "mgmt_kmp": each is parsed whole, then handed
// to the host application through its callback. A bad APDU is logged and dropped, and reading
// goes on with the next; a callback's failure is logged and changes nothing.
#include <algorithm>

#include "input/kmp/manager.h"
#include "input/kmp/scan_codes.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/util/time.h"

namespace zarko::kmp {
namespace {

constexpr uint16_t shortest_repeat_interval_ms = 30;
constexpr uint16_t shortest_repeat_delay_ms = 200;
constexpr uint16_t repeat_off = 0xFFFF;

sZUVO_MGMT_KMP_MASTER& master() { return mgmt_kmp_get_master(); }

bool has_cback(sZUVO_MGMT_KMP_APP_CTXT& app, eZUVO_MGMT_KMP_CBACK_ID id) {
  const std::scoped_lock lock{app.cback_mutex};
  return static_cast<bool>(app.cbacks[id]);
}

// `line` takes the length as its one %d.
void log_bad_length(const char* line, size_t length) {
  ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, line, static_cast<int>(length));
}

// ---- Keyboard state

eZUVO_ERR sync_client_kbd(sZUVO_MGMT_KMP_APP_CTXT& app) {
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sending sync_client_kbd");
  kmp_cback_data data = sZUVO_KMP_KBD_STATE{};
  const std::optional<int> result = call_user(app, ZUVO_MGMT_KMP_CBACK_ID_GET_KBD_STATE, data);
  if (!result) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NULL_POINTER,
                   "No callback registered for the GETT_KBD_STATE event!");
    return ZUVO_ERR_NULL_POINTER;
  }
  if (*result != 0) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "Callback failed to GET_KBD_STATE!");
    return ZUVO_ERR_FAILURE;
  }
  const auto* got = std::get_if<sZUVO_KMP_KBD_STATE>(&data);
  if (!got) return ZUVO_ERR_FAILURE;
  app.kbd_state.repeat_interval_ms = got->repeat_interval_ms;
  app.kbd_state.repeat_delay_ms = got->repeat_delay_ms;
  app.kbd_state.lock_status = got->lock_status;
  eZUVO_ERR status =
      mgmt_kmp_app_send_set_kbd_rate(app, {got->repeat_interval_ms, got->repeat_delay_ms});
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_KMP, status, "sync_client_kbd: failed to send SET_KBD_RATE APDU!");
  }
  if (const eZUVO_ERR locks = mgmt_kmp_app_send_set_kbd_locks(app, got->lock_status)) {
    ZUVO_LOG_ERROR(MGMT_KMP, locks, "sync_client_kbd: failed to send SET_KBD_LOCK APDU!");
    status = locks;
  }
  return status;
}

void set_locale_and_sync(sZUVO_MGMT_KMP_APP_CTXT& app, const sZUVO_KMP_KBD_LOCALE& locale) {
  if (call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_LOCALE, locale,
                       "Callback failed to process the SET_KBD_LOCALE event!",
                       "No callback registered to process the SET_KBD_LOCALE event!") &&
      sync_client_kbd(app) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "Failed to sync the client keyboard!");
  }
}

// ---- One handler for each APDU

void process_feature_activation(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const std::optional<uint32_t> flag = parse_u32_field(apdu);
  if (!flag)
    return log_bad_length("received feature_activation APDU with invalid length (%d)", apdu.size());
  const uint8_t enable = *flag & 0xFF;
  app.features_enabled = enable != 0;
  app.awaiting_features = false;  // after the line above, so that input is taken throughout
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_FEATURE_ACTIVATION, uint32_t{enable},
                   "Callback failed to process the feature activation event!",
                   "No callback registered to process the feature activation event!",
                   when_missing::detail);
}

void process_kbd_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto keys = parse_kbd_records(apdu);
  if (!keys) return log_bad_length("received keyboard APDU with invalid length (%d)", apdu.size());
  if (!has_cback(app, ZUVO_MGMT_KMP_CBACK_ID_KBD_EVENT)) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "No callback registered to process the keyboard event!");
    return;
  }
  for (const received_key& key : *keys) {
    uint32_t code = key.code;
    if (key.usb_usage && mgmt_kmp_convert_kbd_usb_2_ps2(key.code, code) != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(
          MGMT_KMP, ZUVO_ERR_FAILURE,
          "Failed to convert keyboard scan code to PS2 (usb_scan_code=0x%4.4X)! Dropping key!",
          key.code);
      continue;
    }
    if (!app.unicode_accepted && (key.flags & kmp_key_flag_unicode)) {
      ZUVO_LOG_INFO_RC(
          MGMT_KMP, ZUVO_ERR_NOT_SUPPORTED,
          "process_kbd_update_apdu: Dropping unicode key update. Server does not support Unicode keys");
      continue;
    }
    call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_KBD_EVENT, sZUVO_KMP_KBD_EVENT{code, key.flags},
                     "Callback failed to process the keyboard event!",
                     "No callback registered to process the keyboard event!");
  }
}

void process_mouse_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto events = parse_mouse_records(apdu);
  if (!events) return log_bad_length("received mouse APDU with invalid length (%d)", apdu.size());
  if (!has_cback(app, ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT)) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "No callback registered to process the mouse event!");
    return;
  }
  for (size_t index = 0; index < events->size(); ++index) {
    const sZUVO_KMP_MOUSE_EVENT& event = (*events)[index];
    if (app.mouse_coalescing && index + 1 < events->size() && (event.position_mode & 1)) {
      const sZUVO_KMP_MOUSE_EVENT& next = (*events)[index + 1];
      if (next.position_mode == event.position_mode && next.buttons == event.buttons &&
          next.wheel == event.wheel) {
        continue;
      }
    }
    call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT, event,
                     "Callback failed to process the mouse event!",
                     "No callback registered to process the mouse event!");
  }
}

void process_set_ptr_location(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto position = parse_u16_pair(apdu);
  if (!position)
    return log_bad_length("received SET_PTR_LOCATION APDU with invalid length (%d)", apdu.size());
  const sZUVO_KMP_PTR_LOCATION location{(*position)[0], (*position)[1]};
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_LOCATION, location,
                   "Callback failed to process the SET_PTR_LOCATION event!",
                   "No callback registered to process the SET_PTR_LOCATION event!");
  if (app.mouse_mode != kmp_mouse_mode::absolute) return;

  // The server hears where the pointer now is, as though the user had moved it there.
  eZUVO_ERR queued = ZUVO_SUCCESS;
  {
    const std::scoped_lock lock{app.kmp_mutex};
    queued = app.input.queue_mouse({.x = location.x,
                                    .y = location.y,
                                    .buttons = app.last_buttons,
                                    .position_mode = kmp_position_absolute},
                                   zuvo_get_tick_ms());
  }
  if (queued != ZUVO_SUCCESS) {
    ZUVO_LOG_INFO_RC(MGMT_KMP, queued,
                     "process_set_ptr_location: Dropping a mouse event (overflow)!");
  }
  send_mouse_update_apdu(app);
}

void process_set_kbd_rate(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto rate = parse_u16_pair(apdu);
  if (!rate)
    return log_bad_length("received set kbd rate APDU with invalid length (%d)", apdu.size());
  sZUVO_KMP_KBD_STATE& state = app.kbd_state;
  state.repeat_interval_ms = (*rate)[0];
  state.repeat_delay_ms = (*rate)[1];
  ZUVO_LOG_INFO(MGMT_KMP, ">>> Rxed SET_KBD_RATE: interval=%d delay=%d", state.repeat_interval_ms,
                state.repeat_delay_ms);
  if (app.client_auto_repeat) {
    if (state.repeat_interval_ms < shortest_repeat_interval_ms) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "Keyboard typematic period is too small. Limiting to %d ms (was %d)!",
                     shortest_repeat_interval_ms, state.repeat_interval_ms);
      state.repeat_interval_ms = shortest_repeat_interval_ms;
    }
    if (state.repeat_delay_ms < shortest_repeat_delay_ms) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "Keyboard typematic delay is too small. Limiting to %d ms (was %d)!",
                     shortest_repeat_delay_ms, state.repeat_delay_ms);
      state.repeat_delay_ms = shortest_repeat_delay_ms;
    }
  } else {
    state.repeat_interval_ms = state.repeat_delay_ms = repeat_off;
  }
  state.update_locks = state.update_locale = false;
  state.update_rate = true;
  call_user_logged(app,
                   zuvo_device_is_client ? ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE
                                         : ZUVO_MGMT_KMP_CBACK_ID_HOST_KBD_STATE,
                   state, "Callback failed to process the SET_KBD_STATE event (rate update)!",
                   "No callback registered to process the SET_KBD_STATE event (rate update)!");
}

void process_set_kbd_lock(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto locks = parse_u8_field(apdu);
  if (!locks)
    return log_bad_length("received SET_KBD_LOCK APDU with invalid length (%d)", apdu.size());
  sZUVO_KMP_KBD_STATE& state = app.kbd_state;
  state.lock_status = *locks;
  ZUVO_LOG_INFO(MGMT_KMP,
                ">>> Rxed SET_KBD_LOCK: lock_status=0x%2.2X (CAPS=%d NUM=%d SCROLL=%d KANA=%d)",
                *locks, *locks >> 1 & 1, *locks & 1, *locks >> 2 & 1, *locks >> 3 & 1);
  state.update_locks = true;
  state.update_locale = state.update_rate = false;
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE, state,
                   "Callback failed to process the SET_KBD_STATE event (lock update)!",
                   "No callback registered to process the SET_KBD_STATE event (lock update)!");
}

void process_set_ptr_visibility(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto visible = parse_u8_field(apdu);
  if (!visible)
    return log_bad_length("received SET_PTR_VISIBILITY APDU with invalid length (%d)", apdu.size());
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_VISIBILITY, uint32_t{*visible},
                   "Callback failed to process the SET_PTR_VISIBILITY event!",
                   "No callback registered to process the SET_PTR_VISIBILITY event!");
}

void process_feature_status(byte_view apdu) {
  const std::optional<uint32_t> errcode = parse_u32_field(apdu);
  if (!errcode)
    return log_bad_length("received feature_status APDU with invalid length (%d)", apdu.size());
  ZUVO_LOG(ZUVO_EVENT_CAT_MGMT_KMP,
           *errcode == 0 ? ZUVO_EVENT_LEVEL_DETAIL : ZUVO_EVENT_LEVEL_ERROR, 0,
           ">> Feature status with errcode 0x%08x received", *errcode);
}

void process_set_kbd_locale(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto pair = parse_u16_pair(apdu);
  if (!pair)
    return log_bad_length("received set kbd locale APDU with invalid length (%d)", apdu.size());
  const sZUVO_KMP_KBD_LOCALE locale{(*pair)[0], (*pair)[1]};
  app.kbd_state.language = locale.language;
  app.kbd_state.layout = locale.layout;
  ZUVO_LOG_INFO(MGMT_KMP, ">>> Rxed SET_KBD_LOCALE: language=0x%4.4X layout=0x%4.4X",
                locale.language, locale.layout);
  set_locale_and_sync(app, locale);
}

void process_set_multiple_locale(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto received = parse_multiple_locale(apdu);
  if (!received)
    return log_bad_length("received set multiple locale APDU with invalid length (%d)",
                          apdu.size());
  if (received->count_sent > kmp_max_locales) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "received multiple locale APDU with too many locales! Ignoring some! (%d)",
                   received->count_sent);
  }
  const sZUVO_KMP_LOCALE_LIST& list = received->list;
  const sZUVO_KMP_KBD_LOCALE first{list.languages[0], list.layouts[0]};
  app.kbd_state.language = first.language;
  app.kbd_state.layout = first.layout;
  ZUVO_LOG_INFO(MGMT_KMP,
                ">>> Rxed SET_MULTIPLE_LOCALE: num_locales=%d lang[0]=0x%X layout[0]=0x%X",
                list.count, first.language, first.layout);
  for (uint32_t index = 1; index < list.count; ++index) {
    ZUVO_LOG_INFO(MGMT_KMP,
                  ">>> Rxed SET_MULTIPLE_LOCALE:               lang[%d]=0x%X layout[%d]=0x%X",
                  index, list.languages[index], index, list.layouts[index]);
  }
  kmp_cback_data data = list;
  const std::optional<int> result =
      call_user(app, ZUVO_MGMT_KMP_CBACK_ID_SET_MULTIPLE_LOCALE, data);
  if (!result) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "No callback registered to process the SET_MULTIPLE_LOCALE event!");
    ZUVO_LOG_INFO(MGMT_KMP, "Setting the default language and layout only (lang=0x%X layout=0x%X)!",
                  first.language, first.layout);
    return set_locale_and_sync(app, first);
  }
  if (*result != 0) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "Callback failed to process the SET_MULTIPLE_LOCALE event!");
  } else if (sync_client_kbd(app) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "Failed to sync the client keyboard!");
  }
}

void process_unified_input_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto frames = parse_unified_input(apdu);
  if (!frames) return;
  for (const sZUVO_KMP_TOUCH_FRAME& frame : *frames) {
    call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_TOUCH_EVENT, frame,
                     "process_touch_data: Callback failed to process the touch event!",
                     "process_touch_data: No callback registered to process the touch event!");
  }
}

void process_ptr_shape_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto received = parse_ptr_shape_update(apdu);
  if (!received)
    return log_bad_length("received pointer shape update APDU with invalid length (%d)",
                          apdu.size());
  const sZUVO_KMP_PTR_SHAPE& shape = received->shape;
  if (received->cache_control & ptr_cache_store) {
    const uint8_t slot = received->cache_control & ~ptr_cache_store;
    if (slot >= ptr_cache_slots || shape.data.size() > ptr_cache_slot_size) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_INVALID_PARAM,
                     "Cannot cache a pointer shape of %zu bytes in slot %d!", shape.data.size(),
                     slot);
    } else {
      shape_slot& stored = app.slots[slot];
      std::ranges::copy(shape.data, stored.data.begin());
      stored.shape = shape;
      stored.shape.data = byte_view{stored.data}.first(shape.data.size());
    }
  }
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE, shape,
                   "Callback failed to process the pointer shape event!",
                   "No callback registered to process the pointer shape event!");
}

void process_ptr_shape_change_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const auto slot = parse_u8_field(apdu);
  if (!slot)
    return log_bad_length("received pointer shape change APDU with invalid length (%d)",
                          apdu.size());
  if (*slot >= ptr_cache_slots) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_INVALID_PARAM,
                   "received pointer shape change for cache slot %d, which does not exist!", *slot);
    return;
  }
  call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE, app.slots[*slot].shape,
                   "Callback failed to process the pointer shape event!",
                   "No callback registered to process the pointer shape event!");
}

}  // namespace

std::optional<uint32_t> mgmt_kmp_app_process_fcc_rx_event(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (!app.is_open()) return std::nullopt;
  const std::optional<byte_view> apdu = master().fcc.receive(app.pri, app.receive_buffer);
  if (!apdu || apdu->empty()) return std::nullopt;
  if (const uint32_t type = apdu_type(*apdu); type != kmp_comm_control_type) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_FOUND, "received unknown FCC APDU (apdu_type=0x%X)!",
                   type);
    return std::nullopt;
  }
  if (!zuvo_device_is_client) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "Server received unexpected comm_control APDU from peer! [pri %0d]", app.pri);
    return std::nullopt;
  }
  const std::optional<uint32_t> flag = parse_comm_control(*apdu);
  if (!flag) {
    log_bad_length("received comm_control APDU with invalid length (%d)", apdu->size());
    return std::nullopt;
  }
  ZUVO_LOG_DETAIL(MGMT_KMP, "Client received comm control APDU from peer [pri %0d]", app.pri);
  return flag;
}

void mgmt_kmp_app_process_hdc_rx_event(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (!app.is_open()) return;
  while (const std::optional<byte_view> apdu = master().hdc.receive(app.pri, app.receive_buffer)) {
    if (!apdu->empty()) dispatch_hdc_apdu(app, *apdu);
  }
}

void dispatch_hdc_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu) {
  const bool client = zuvo_device_is_client;
  const uint32_t type = apdu_type(apdu);
  const bool undefined = type < KMP_APDU_FEATURE_ACTIVATION || type > KMP_APDU_UNIFIED_INPUT ||
                         (type > KMP_APDU_SET_KBD_LOCALE && type < KMP_APDU_SET_MULTIPLE_LOCALE);
  if (undefined || apdu.size() < 4) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_FOUND, "received unknown HDC APDU (apdu_type=0x%X)!",
                   type);
    return;
  }
  switch (static_cast<eZUVO_KMP_APDU_TYPE>(type)) {
    case KMP_APDU_FEATURE_ACTIVATION: return process_feature_activation(app, apdu);
    case KMP_APDU_KBD_UPDATE: return process_kbd_update_apdu(app, apdu);
    case KMP_APDU_MOUSE_UPDATE: return process_mouse_update_apdu(app, apdu);
    case KMP_APDU_PTR_SHAPE_UPDATE: return process_ptr_shape_update_apdu(app, apdu);
    case KMP_APDU_PTR_SHAPE_CHANGE: return process_ptr_shape_change_apdu(app, apdu);
    case KMP_APDU_SET_PTR_LOCATION:
      if (client) return process_set_ptr_location(app, apdu);
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "Server received unexpected Set Pointer Location APDU from peer! [pri %0d]",
                     app.pri);
      return;
    case KMP_APDU_SET_KBD_RATE: return process_set_kbd_rate(app, apdu);
    case KMP_APDU_SET_KBD_LOCK: return process_set_kbd_lock(app, apdu);
    case KMP_APDU_SET_PTR_VISIBILITY: return process_set_ptr_visibility(app, apdu);
    case KMP_APDU_IGNORED: return;
    case KMP_APDU_FEATURE_STATUS_QUERY:
      if (!client) {
        ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                       "Server received unexpected feature status query from peer! [pri %0d]",
                       app.pri);
        return;
      }
      ZUVO_LOG_DETAIL(MGMT_KMP, ">> Feature status query received");
      return mgmt_kmp_app_send_feature_status(app);
    case KMP_APDU_FEATURE_STATUS:
      if (client) {
        ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                       "Client received unexpected feature_status_resp APDU from peer! [pri %0d]",
                       app.pri);
        return;
      }
      ZUVO_LOG_DETAIL(MGMT_KMP, "Server received feature_status_resp APDU from peer [pri %0d]",
                      app.pri);
      return process_feature_status(apdu);
    case KMP_APDU_SET_KBD_LOCALE: return process_set_kbd_locale(app, apdu);
    case KMP_APDU_SET_MULTIPLE_LOCALE: return process_set_multiple_locale(app, apdu);
    case KMP_APDU_UNIFIED_INPUT:
      if (!client) return process_unified_input_apdu(app, apdu);
      ZUVO_LOG_ERROR(
          MGMT_KMP, ZUVO_ERR_FAILURE,
          "Error: Client received unexpected Unified Input Update APDU from peer! [pri %0d]",
          app.pri);
      return;
    case KMP_APDU_KBD_REPEAT_QUERY: return;  // undefined above
  }
}

}  // namespace zarko::kmp
