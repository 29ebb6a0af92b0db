// What the KMP manager sends, all of it on "mgmt_kmp": the small APDUs, the buffered input, and
// the host role's pointer shapes. Each takes what it needs under "kmp_mutex" and sends after
// letting go of it.
#include <algorithm>
#include <utility>

#include "input/kmp/manager.h"
#include "runtime/event_log.h"
#include "runtime/util/time.h"

namespace zarko::kmp {
namespace {

constexpr uint16_t repeat_off = 0xFFFF;
constexpr uint32_t hide_after_ticks = 3;

sZUVO_MGMT_KMP_MASTER& master() { return mgmt_kmp_get_master(); }

// During a teardown a failed send is expected: the first is logged, and none is an error.
eZUVO_ERR send_hdc(sZUVO_MGMT_KMP_APP_CTXT& app, const char* sender, byte_view apdu) {
  const eZUVO_ERR status = master().hdc.send(app.pri, apdu);
  if (status == ZUVO_SUCCESS) return ZUVO_SUCCESS;
  if (master().in_teardown()) {
    if (!std::exchange(app.teardown_logged, true)) {
      ZUVO_LOG_ERROR(MGMT_KMP, status,
                     "%s: call to zuvo_mgmt_hdc_send failed since session is shutting down.",
                     sender);
    }
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_ERROR(MGMT_KMP, status, "%s: call to zuvo_mgmt_hdc_send failed! (pri %0d)", sender,
                 app.pri);
  return status;
}

// ---- Buffered input

// Sends what `take` moves out of one buffer, an HDC message at a time, until it is empty.
void flush(sZUVO_MGMT_KMP_APP_CTXT& app, const char* sender,
           size_t (input_buffers::*take)(byte_span)) {
  for (;;) {
    size_t length = 0;
    {
      const std::scoped_lock lock{app.kmp_mutex};
      length = (app.input.*take)(app.transmit_buffer);
    }
    if (length == 0) return;
    send_hdc(app, sender, byte_view{app.transmit_buffer}.first(length));
  }
}

void send_kbd_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app) {
  flush(app, __func__, &input_buffers::take_kbd);
}

void send_unified_input_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app) {
  flush(app, __func__, &input_buffers::take_touch);
}

// ---- Pointer shapes (host role)

void send_ptr_shape_update(sZUVO_MGMT_KMP_APP_CTXT& app, size_t data_length,
                           uint8_t cache_control) {
  pointer_area& pointer = app.pointer;
  const size_t length = ptr_shape_header_size + data_length;
  if (length > hdc_largest_apdu) return;
  if (data_length != pointer.working.data.size()) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "error in calculating length of pointer shape APDU! (%zu, %zu)", length,
                   ptr_shape_header_size + pointer.working.data.size());
    return;
  }
  const auto header = ptr_shape_header(zuvo_get_tick_ms(), pointer.working, cache_control);
  std::ranges::copy(header, pointer.transmit.begin());
  send_hdc(app, "send_ptr_shape_update_apdu", byte_view{pointer.transmit}.first(length));
}

}  // namespace

// ---- Small APDUs

void mgmt_kmp_app_send_comm_control(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t open_chan_flag) {
  if (const eZUVO_ERR status = master().fcc.send(app.pri, comm_control_apdu(open_chan_flag))) {
    ZUVO_LOG_ERROR(MGMT_KMP, status, "Failed to send comm_control APDU! (pri %0d)", app.pri);
    return;
  }
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sent comm_control APDU: open_chan_flag=0x%0x (pri %0d)",
                  open_chan_flag, app.pri);
}

void mgmt_kmp_app_send_feature_activation(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t enable_flag) {
  if (send_hdc(app, __func__, feature_activation_apdu(enable_flag)) != ZUVO_SUCCESS) return;
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sent feature_activation APDU: enable_flag=0x%0x (pri %0d)",
                  enable_flag, app.pri);
}

void mgmt_kmp_app_send_feature_status(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (send_hdc(app, __func__, feature_status_apdu(0)) != ZUVO_SUCCESS) return;
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sent feature_status APDU with errcode=0x%0x (pri %0d)", 0, app.pri);
}

void mgmt_kmp_app_send_feature_status_query(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (send_hdc(app, __func__, feature_status_query_apdu()) != ZUVO_SUCCESS) return;
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sent feature_status_query to pri %0d", app.pri);
}

void mgmt_kmp_app_send_kbd_repeat_query(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (send_hdc(app, __func__, kbd_repeat_query_apdu()) != ZUVO_SUCCESS) return;
  ZUVO_LOG_DETAIL(MGMT_KMP, "Sent kbd_repeat_rate_query to pri %0d", app.pri);
}

void mgmt_kmp_app_send_set_kbd_locale(sZUVO_MGMT_KMP_APP_CTXT& app,
                                      const sZUVO_KMP_KBD_LOCALE& locale) {
  app.kbd_state.language = locale.language;
  app.kbd_state.layout = locale.layout;
  send_hdc(app, __func__, set_kbd_locale_apdu(zuvo_get_tick_ms(), locale));
}

void mgmt_kmp_app_send_set_multiple_locale(sZUVO_MGMT_KMP_APP_CTXT& app,
                                           const sZUVO_KMP_LOCALE_LIST& list) {
  app.kbd_state.language = list.languages[0];
  app.kbd_state.layout = list.layouts[0];
  send_hdc(app, __func__, set_multiple_locale_apdu(zuvo_get_tick_ms(), list));
}

eZUVO_ERR mgmt_kmp_app_send_set_kbd_rate(sZUVO_MGMT_KMP_APP_CTXT& app, kbd_rate rate) {
  return send_hdc(app, __func__,
                  set_kbd_rate_apdu(zuvo_get_tick_ms(), rate.interval_ms, rate.delay_ms));
}

eZUVO_ERR mgmt_kmp_app_send_set_kbd_locks(sZUVO_MGMT_KMP_APP_CTXT& app, uint8_t locks) {
  return send_hdc(app, __func__, set_kbd_lock_apdu(zuvo_get_tick_ms(), locks));
}

void mgmt_kmp_app_send_set_ptr_visibility(sZUVO_MGMT_KMP_APP_CTXT& app, bool visible) {
  send_hdc(app, __func__, set_ptr_visibility_apdu(zuvo_get_tick_ms(), visible));
}

void mgmt_kmp_app_send_set_ptr_location(sZUVO_MGMT_KMP_APP_CTXT& app,
                                        const sZUVO_KMP_PTR_LOCATION& location) {
  send_hdc(app, __func__, set_ptr_location_apdu(zuvo_get_tick_ms(), location));
}

void send_mouse_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app) {
  flush(app, __func__, &input_buffers::take_mouse);  // the whole batch is one message
}

void disable_local_auto_repeat(sZUVO_MGMT_KMP_APP_CTXT& app) {
  app.kbd_state.repeat_interval_ms = repeat_off;
  app.kbd_state.repeat_delay_ms = repeat_off;
  kmp_cback_data data = sZUVO_KMP_KBD_STATE{
      .update_rate = true, .repeat_interval_ms = repeat_off, .repeat_delay_ms = repeat_off};
  const std::optional<int> result = call_user(app, ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE, data);
  if (!result) {
    ZUVO_LOG_ERROR(
        MGMT_KMP, ZUVO_ERR_FAILURE,
        "No callback registered to process the SET_KBD_STATE event (disabling kbd auto-repeat)!");
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "Can not disable the keyboard auto-repeat!");
  } else if (*result != 0) {
    ZUVO_LOG_ERROR(
        MGMT_KMP, ZUVO_ERR_FAILURE,
        "Callback failed to process the SET_KBD_STATE event (disabling kbd auto-repeat)!");
  } else {
    ZUVO_LOG_INFO(MGMT_KMP, "Disabled the client keyboard auto-repeat.");
  }
}

// ---- The periodic pass

void mgmt_kmp_app_process_periodic(sZUVO_MGMT_KMP_APP_CTXT& app) {
  if (app.features_enabled) {
    send_mouse_update_apdu(app);
    send_kbd_update_apdu(app);
    send_unified_input_update_apdu(app);
  } else if (!app.awaiting_features) {
    const std::scoped_lock lock{app.kmp_mutex};
    app.input.clear_mouse();
    app.input.clear_kbd();
    app.input.clear_touch();
  }
  bool pending = false;
  {
    const std::scoped_lock lock{app.kmp_mutex};
    pending = app.pointer.pending_request;
  }
  if (pending && app.hdc_active) mgmt_kmp_app_check_sending_ptr_shape(app);
  const std::scoped_lock lock{app.token_mutex};
  app.tokens = 1;
}

bool have_ptr_shape_token(sZUVO_MGMT_KMP_APP_CTXT& app) {
  const std::scoped_lock lock{app.token_mutex};
  if (app.tokens == 0) return false;
  --app.tokens;
  return true;
}

namespace {

// What the pending pointer request comes to, decided under "kmp_mutex" and sent after it.
struct ptr_shape_action {
  enum class kind { nothing, hide, change, update } what = kind::nothing;
  uint32_t tick = 0;          // change: when the cached shape was looked up
  uint8_t slot = 0;           // change: the cache slot that holds the shape
  size_t length = 0;          // update: the shape's data in pointer.transmit
  uint8_t cache_control = 0;  // update
};

// A hidden pointer is hidden at the server only after a few ticks, since a new shape soon cancels
// the hiding.
ptr_shape_action decide_hiding(pointer_area& pointer) {
  if (++pointer.hide_ticks <= hide_after_ticks) return {};
  pointer.pending_request = false;
  pointer.hide_ticks = 0;
  if (!std::exchange(pointer.shown, false)) return {};
  return {.what = ptr_shape_action::kind::hide};
}

// The pending shape, cropped into pointer.transmit; its data stays behind the header's room.
void prepare_shape(sZUVO_MGMT_KMP_APP_CTXT& app) {
  pointer_area& pointer = app.pointer;
  pointer.working =
      mgmt_kmp_ptr_shape_prepare(pointer.pending, app.max_ptr_width, app.max_ptr_height,
                                 byte_span{pointer.transmit}.subspan(ptr_shape_header_size));
  if (pointer.working.data.data() != pointer.transmit.data() + ptr_shape_header_size) {
    // The default pointer: its data lives elsewhere.
    std::ranges::copy(pointer.working.data, pointer.transmit.begin() + ptr_shape_header_size);
    pointer.working.data =
        byte_view{pointer.transmit}.subspan(ptr_shape_header_size, pointer.working.data.size());
  }
}

// A shown shape goes as nothing when the server shows it already, as a change when the cache
// holds it, else as an update that the cache may keep.
ptr_shape_action decide_shape(sZUVO_MGMT_KMP_APP_CTXT& app) {
  pointer_area& pointer = app.pointer;
  // The hash covers the header as it would be with no tick and no cache slot.
  std::ranges::copy(ptr_shape_header(0, pointer.pending, 0), pointer.staging.begin());
  const uint32_t hash = shape_hash(
      byte_view{pointer.staging}.first(ptr_shape_header_size + pointer.pending.data.size()));
  const bool unchanged = hash == pointer.last_hash && pointer.shown && !pointer.force;
  pointer.pending_request = false;
  pointer.hide_ticks = 0;
  if (unchanged) return {};
  pointer.shown = true;
  pointer.last_hash = hash;

  const uint32_t tick = zuvo_get_tick_ms();
  if (app.ptr_shape_caching && pointer.cache.in_use() > 0) {
    if (const std::optional<uint8_t> slot = pointer.cache.lookup(hash, tick)) {
      return {.what = ptr_shape_action::kind::change, .tick = tick, .slot = *slot};
    }
  }
  prepare_shape(app);
  const size_t length = pointer.working.data.size();
  uint8_t cache_control = 0;
  if (length < app.ptr_cache_entry_size) {
    cache_control = ptr_cache_store | pointer.cache.insert(hash, tick);
  }
  return {.what = ptr_shape_action::kind::update, .length = length, .cache_control = cache_control};
}

}  // namespace

void mgmt_kmp_app_check_sending_ptr_shape(sZUVO_MGMT_KMP_APP_CTXT& app) {
  ptr_shape_action action;
  {
    const std::scoped_lock lock{app.kmp_mutex};
    if (!app.pointer.pending_request) return;
    action = app.pointer.visible ? decide_shape(app) : decide_hiding(app.pointer);
  }
  switch (action.what) {
    case ptr_shape_action::kind::nothing: return;
    case ptr_shape_action::kind::hide: mgmt_kmp_app_send_set_ptr_visibility(app, false); return;
    case ptr_shape_action::kind::change:
      send_hdc(app, "send_ptr_shape_change_apdu", ptr_shape_change_apdu(action.tick, action.slot));
      return;
    case ptr_shape_action::kind::update:
      send_ptr_shape_update(app, action.length, action.cache_control);
      return;
  }
}

}  // namespace zarko::kmp
