// The KMP manager's front end: the calls of the session manager and of the host application, the
// capability record, and the application context's life.
#include "input/kmp/kmp.h"

#include <algorithm>
#include <utility>

#include "input/kmp/manager.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/util/time.h"

namespace zarko {
namespace {

using namespace kmp;

immortal<sZUVO_MGMT_KMP_MASTER> master;

constexpr uint16_t offered_ptr_caches = 16;
constexpr uint16_t offered_max_ptr_side = 128;
constexpr uint16_t default_kbd_language = 0x0409;
constexpr uint16_t default_repeat_interval_ms = 76;
constexpr uint16_t default_repeat_delay_ms = 750;

constexpr sZUVO_KMP_KBD_STATE default_kbd_state{.language = default_kbd_language,
                                                .repeat_interval_ms = default_repeat_interval_ms,
                                                .repeat_delay_ms = default_repeat_delay_ms};

bool pri_exists(uint32_t pri) { return pri < zuvo_pri_get_max_supported() && pri < max_pris; }

sZUVO_MGMT_KMP_APP_CTXT& app_of(uint32_t pri) { return master->pris[pri].app; }

void init_interop_ctxt(uint32_t pri) {
  kmp_capabilities local{{.supported = true, .enable = true}};
  local.encodings.supported = true;
  kmp_encoding& kmp = local.encodings.zarko_kmp_1;
  kmp.supported = true;
  kmp.caps.cap_auto_repeat = {true, true};
  kmp.caps.cap_ptr_shape_bitmap = {.supported = true,
                                   .enable_ptr_shape_bitmap_alpha = true,
                                   .enable_ptr_shape_bitmap_color = true};
  kmp.caps.cap_ptr_shape_caches = {true, offered_ptr_caches};
  kmp.caps.cap_ptr_shape_max_size = {true, offered_max_ptr_side, offered_max_ptr_side};
  kmp.caps.cap_ptr_shape_cache_size = {true, ptr_cache_slot_size};
  kmp.ext_caps.cap_multiple_locale_enable = {true, true};
  if (zuvo_device_is_client) {
    kmp.ext_caps.cap_unicode_keys_enable = {true, master->unicode_key_support};
  }
  kmp.ext_caps.cap_relative_mouse_enable = {true, true};
  kmp.ext_caps.cap_touch_input_enable = {true, true};
  kmp.ext_caps.cap_unified_input_apdu_enable = {true, true};
  zuvo_pri_ctxt_get(pri)->local_interop_ctxt.kmp_interop_ctxt = local;
}

template <typename Capability>
bool feature(bool base, const Capability& capability) {
  const auto& [supported, enable] = capability;
  return base && supported && enable;
}

void take_negotiated_features(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t pri) {
  const kmp_capabilities negotiated = negotiated_capabilities(pri).kmp_interop_ctxt;
  const kmp_encoding& kmp = negotiated.encodings.zarko_kmp_1;
  const bool base =
      negotiated.supported && negotiated.enable && negotiated.encodings.supported && kmp.supported;
  app.ptr_shape_caching = base && kmp.caps.cap_ptr_shape_caches.supported;
  if (app.ptr_shape_caching) {
    const std::scoped_lock lock{app.kmp_mutex};
    app.pointer.cache.set_capacity(kmp.caps.cap_ptr_shape_caches.ptr_shape_caches);
    const auto& cache_size = kmp.caps.cap_ptr_shape_cache_size;
    app.ptr_cache_entry_size =
        cache_size.supported ? cache_size.ptr_shape_cache_size : ptr_cache_slot_size;
    const auto& max_size = kmp.caps.cap_ptr_shape_max_size;
    app.max_ptr_width = max_size.supported ? max_size.ptr_shape_max_size_x : default_max_ptr_side;
    app.max_ptr_height = max_size.supported ? max_size.ptr_shape_max_size_y : default_max_ptr_side;
  }
  app.client_auto_repeat = feature(base, kmp.caps.cap_auto_repeat);
  app.multiple_locales = feature(base, kmp.ext_caps.cap_multiple_locale_enable);
  app.relative_mouse = feature(base, kmp.ext_caps.cap_relative_mouse_enable);
  app.touch_input = feature(base, kmp.ext_caps.cap_touch_input_enable);
  app.horizontal_scroll = feature(base, kmp.ext_caps.cap_horizontal_mouse_scroll_enable);
  app.unified_input = feature(base, kmp.ext_caps.cap_unified_input_apdu_enable);

  const auto& unicode = kmp.ext_caps.cap_unicode_keys_enable;
  bool accepted = unicode.supported && unicode.unicode_keys_enable;
  if (!accepted && zuvo_device_is_client) {
    ZUVO_LOG_INFO(
        MGMT_KMP,
        "Unicode keys not supported by peer. However, accepting unicode to be compatible with Omra 4.6 host.");
    accepted = true;
  }
  app.unicode_accepted = accepted;
}

void clear_session_flags(sZUVO_MGMT_KMP_APP_CTXT& app) {
  app.kbd_state = default_kbd_state;
  app.hdc_active = false;
  app.features_enabled = false;
  app.awaiting_features = false;
  app.mouse_coalescing = false;
  app.mouse_mode = kmp_mouse_mode::absolute;
  const std::scoped_lock lock{app.kmp_mutex};
  app.pointer.pending_request = false;
  app.pointer.hide_ticks = 0;
  app.last_buttons = 0;
}

void mgmt_kmp_app_init(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t pri) {
  ZUVO_ASSERT(app.state == app_state::uninitialised);
  app.pri = pri;
  for (shape_slot& slot : app.slots) slot.shape = {.data = byte_view{slot.data}.first(0)};
  clear_session_flags(app);
  app.state = app_state::initialised;
}

// Posts that the caller need not wait for; ZUVO_ERR_TIMEOUT when the queue is full.
eZUVO_ERR try_post(const message& msg) {
  return zuvo_msg_queue_put(master->queue, msg, ZUVO_RTOS_NO_WAIT);
}

// The checks that the input calls share. Gives whether to go on; `dropping` takes the application
// state and the features flag.
bool takes_input(uint32_t pri, const char* no_such_pri, const char* dropping) {
  if (!pri_exists(pri)) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_INVALID_PARAM, "%s", no_such_pri);
    return false;
  }
  const sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  if (app.takes_input()) return true;
  ZUVO_LOG_DETAIL(MGMT_KMP, dropping, static_cast<int>(app.state.load()),
                  static_cast<int>(app.features_enabled.load()));
  return false;
}

// The checks of the locale calls and of the host role's calls: ZUVO_SUCCESS to go on.
eZUVO_ERR check_open(uint32_t pri, const char* refusal) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  if (app_of(pri).is_open()) return ZUVO_SUCCESS;
  ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_FAILURE, "%s", refusal);
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR post_or_log(const message& msg, const char* when_full) {
  if (try_post(msg) == ZUVO_SUCCESS) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_TIMEOUT, "%s", when_full);
  return ZUVO_ERR_TIMEOUT;
}

// ---- Into the buffers, under "kmp_mutex"

void mgmt_kmp_app_queue_kbd_updates(sZUVO_MGMT_KMP_APP_CTXT& app,
                                    std::span<const sZUVO_KMP_KBD_EVENT> events) {
  const std::scoped_lock lock{app.kmp_mutex};
  app.input.queue_kbd(events, app.unicode_accepted, zuvo_get_tick_ms());
}

// Gives whether the record is to leave at once: while a button is held, and once as it is let go.
// Movement alone goes at the timer's pace.
std::optional<bool> mgmt_kmp_app_queue_mouse_update(sZUVO_MGMT_KMP_APP_CTXT& app,
                                                    const sZUVO_KMP_MOUSE_EVENT& event) {
  const std::scoped_lock lock{app.kmp_mutex};
  if (app.input.queue_mouse(event, zuvo_get_tick_ms()) != ZUVO_SUCCESS) return std::nullopt;
  if (event.buttons == 0 && app.last_buttons == 0) return false;
  app.last_buttons = event.buttons;
  return true;
}

// Gives whether the frame is to leave at once, being a change from the last one that did.
std::optional<bool> mgmt_kmp_app_queue_touch_update(sZUVO_MGMT_KMP_APP_CTXT& app,
                                                    const sZUVO_KMP_TOUCH_FRAME& frame) {
  const std::scoped_lock lock{app.kmp_mutex};
  if (app.input.queue_touch(frame) != ZUVO_SUCCESS) return std::nullopt;
  if (!touch_frame_changed(app.last_touch, frame)) return false;
  app.last_touch = frame;
  return true;
}

}  // namespace

sZUVO_MGMT_KMP_MASTER& kmp::mgmt_kmp_get_master() { return *master; }

sZUVO_MGMT_KMP_PRI_CBLK& kmp::mgmt_kmp_get_pri_cblk(uint32_t pri) {
  ZUVO_ASSERT(master->initialized && pri < max_pris);
  return master->pris[pri];
}

void kmp::mgmt_kmp_app_activate(sZUVO_MGMT_KMP_APP_CTXT& app) {
  ZUVO_ASSERT(app.state == app_state::initialised);
  {
    const std::scoped_lock lock{app.kmp_mutex};
    app.input.clear_mouse();
    app.input.clear_kbd();
    app.input.clear_touch();
    app.pointer.pending_request = false;
    app.pointer.hide_ticks = 0;
  }
  app.awaiting_features = true;
  app.state = app_state::open;
}

void kmp::mgmt_kmp_app_reset(sZUVO_MGMT_KMP_APP_CTXT& app) {
  app.state = app_state::initialised;
  clear_session_flags(app);
  const std::scoped_lock lock{app.kmp_mutex};
  app.pointer.cache.clear();
  // The next session's client knows no shape of ours.
  app.pointer.shown = false;
  app.pointer.last_hash = 0;
}

std::optional<int> kmp::call_user(sZUVO_MGMT_KMP_APP_CTXT& app, eZUVO_MGMT_KMP_CBACK_ID id,
                                  kmp_cback_data& data) {
  kmp_cback cback;
  {
    const std::scoped_lock lock{app.cback_mutex};
    cback = app.cbacks[id];
  }
  if (!cback) return std::nullopt;
  return cback(id, data);
}

bool kmp::call_user_logged(sZUVO_MGMT_KMP_APP_CTXT& app, eZUVO_MGMT_KMP_CBACK_ID id,
                           kmp_cback_data data, const char* failed, const char* missing,
                           when_missing missing_is) {
  const std::optional<int> result = call_user(app, id, data);
  if (!result) {
    if (missing_is == when_missing::error) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "%s", missing);
    } else {
      ZUVO_LOG_DETAIL(MGMT_KMP, "%s", missing);
    }
    return false;
  }
  if (*result != 0) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "%s", failed);
    return false;
  }
  return true;
}

// ---- Start-up

void zuvo_mgmt_kmp_set_teardown_query(bool (*in_teardown)()) { master->in_teardown = in_teardown; }

void zuvo_mgmt_kmp_set_unicode_key_support(bool supported) {
  master->unicode_key_support = supported;
}

eZUVO_ERR zuvo_mgmt_kmp_init() {
  if (master->initialized) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_kmp_init: KMP manager already initialized!");
    return ZUVO_ERR_FAILURE;
  }
  mgmt_kmp_master_fsm_init();
  for (uint32_t pri = 0; pri < max_pris; ++pri) {
    init_interop_ctxt(pri);
    mgmt_kmp_app_init(app_of(pri), pri);
  }
  master->initialized = true;
  return ZUVO_SUCCESS;
}

// ---- The session manager's calls

eZUVO_ERR zuvo_mgmt_kmp_open(uint32_t pri, session_cback cback) {
  if (!master->initialized) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_kmp_open called before zuvo_mgmt_kmp_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!pri_exists(pri)) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_kmp_open: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!cback) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_NULL_POINTER,
                       "zuvo_mgmt_kmp_open: Callback function is NULL.");
    return ZUVO_ERR_NULL_POINTER;
  }
  master->session.set(std::move(cback));
  sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  take_negotiated_features(app, pri);
  app.ptr_warp = true;
  app.teardown_logged = false;
  msg_queue_post(master->queue, {EVENT_KMP_OPEN, pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_reset(uint32_t pri) {
  if (!master->initialized) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_kmp_reset called before zuvo_mgmt_kmp_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  init_interop_ctxt(pri);
  msg_queue_post(master->queue, {EVENT_KMP_RESET, pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_activate(uint32_t pri) {
  if (!master->initialized) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_kmp_activate called before zuvo_mgmt_kmp_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!pri_exists(pri)) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_kmp_activate: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  msg_queue_post(master->queue, {EVENT_KMP_ACTIVATE, pri});
  return ZUVO_SUCCESS;
}

// ---- Callbacks

eZUVO_ERR zuvo_mgmt_kmp_register_event_cback(uint32_t pri, uint32_t id, kmp_cback cback) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  if (!pri_exists(pri)) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_INVALID_PARAM, "%s: PRI exceeds max allowed PRI!",
                       "zuvo_mgmt_kmp_register_event_cback");
    return ZUVO_ERR_INVALID_PARAM;
  }
  sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  ZUVO_LOG_DETAIL(MGMT_KMP, "0x%0x callback registered in state 0x%0x", id,
                  static_cast<uint32_t>(app.state.load()));
  if (id >= ZUVO_MGMT_KMP_CBACK_ID_COUNT) return ZUVO_ERR_INVALID_PARAM;
  const auto cback_id = static_cast<eZUVO_MGMT_KMP_CBACK_ID>(id);
  if (app.is_open()) {
    const bool announces = cback_id == ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE ||
                           cback_id == ZUVO_MGMT_KMP_CBACK_ID_CAD_CONFIG;
    if (!announces) return ZUVO_ERR_NOT_READY;
    if (app.hdc_active && cback) {
      kmp_cback_data none;
      if (cback(cback_id, none) != 0) {
        ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE, "%s",
                       cback_id == ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE
                           ? "Callback failed to process the init_ptr_shape!!!"
                           : "Callback failed to process the Ctrl-Alt-Del Config event!");
      }
    }
  }
  const std::scoped_lock lock{app.cback_mutex};
  app.cbacks[cback_id] = std::move(cback);
  return ZUVO_SUCCESS;
}

// ---- Input from the host application

eZUVO_ERR send_kbd(uint32_t pri, std::span<const sZUVO_KMP_KBD_EVENT> events) {
  if (!takes_input(pri, "send_kbd: PRI exceeds max allowed PRI!",
                   "send_kbd: app state is %0d features_enabled=%0d - dropping kbd request!"))
    return pri_exists(pri) ? ZUVO_SUCCESS : ZUVO_ERR_INVALID_PARAM;
  mgmt_kmp_app_queue_kbd_updates(app_of(pri), events);
  mgmt_kmp_trigger_send();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_send_mouse(uint32_t pri, const sZUVO_KMP_MOUSE_EVENT& event) {
  if (!takes_input(
          pri, "zuvo_mgmt_kmp_send_mouse: PRI exceeds max allowed PRI!",
          "zuvo_mgmt_kmp_send_mouse: app state is %0d, features_enabled=%0d - dropping mouse request!"))
    return pri_exists(pri) ? ZUVO_SUCCESS : ZUVO_ERR_INVALID_PARAM;
  const std::optional<bool> now = mgmt_kmp_app_queue_mouse_update(app_of(pri), event);
  if (!now) {
    ZUVO_LOG_INFO_RC(MGMT_KMP, ZUVO_ERR_NO_ROOM,
                     "Dropping a mouse event (overflow) - flushing queue!");
  }
  if (now.value_or(true)) mgmt_kmp_trigger_send();
  return now ? ZUVO_SUCCESS : ZUVO_ERR_NO_ROOM;
}

eZUVO_ERR kmp_send_touch(uint32_t pri, const sZUVO_KMP_TOUCH_FRAME& frame) {
  if (!takes_input(
          pri, "kmp_send_touch: PRI exceeds max allowed PRI!",
          "kmp_send_touch: app state is %0d, features_enabled=%0d - dropping touch request!"))
    return pri_exists(pri) ? ZUVO_SUCCESS : ZUVO_ERR_INVALID_PARAM;
  const std::optional<bool> changed = mgmt_kmp_app_queue_touch_update(app_of(pri), frame);
  if (!changed) {
    ZUVO_LOG_INFO_RC(MGMT_KMP, ZUVO_ERR_NO_ROOM,
                     "kmp_send_touch: Dropping a touch event (overflow)!");
    return ZUVO_ERR_NO_ROOM;
  }
  if (*changed) mgmt_kmp_trigger_send();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_set_kbd_locale(uint32_t pri, const sZUVO_KMP_KBD_LOCALE& locale) {
  if (const eZUVO_ERR status =
          check_open(pri, "set_kbd_locale: app state is not open - dropping request!")) {
    return status;
  }
  return post_or_log({EVENT_KMP_SET_KBD_LOCALE, pri, locale},
                     "Failed to set the keyboard locale (msg queue full)!");
}

eZUVO_ERR zuvo_mgmt_kmp_set_multiple_locale(uint32_t pri, const sZUVO_KMP_LOCALE_LIST& list) {
  if (const eZUVO_ERR status =
          check_open(pri, "set_multiple_locale: app state is not open - dropping request!")) {
    return status;
  }
  if (app_of(pri).multiple_locales) {
    return post_or_log({EVENT_KMP_SET_MULTIPLE_LOCALE, pri, list},
                       "Failed to set the multiple locale (msg queue full)!");
  }
  ZUVO_LOG_DETAIL(
      MGMT_KMP,
      "Sending 0 locale because peer does not support multiple locales (keeping the same locale)!");
  return post_or_log({EVENT_KMP_SET_KBD_LOCALE, pri, sZUVO_KMP_KBD_LOCALE{}},
                     "Failed to set the keyboard locale (msg queue full)!");
}

eZUVO_ERR get_negotiated_caps(uint32_t pri, uint32_t& caps) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  const sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  if (!app.is_open()) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_NOT_READY, "get_negotiated_caps: app state is not open!");
    return ZUVO_ERR_NOT_READY;
  }
  caps = kmp_cap_always;
  if (app.unicode_accepted) caps |= kmp_cap_unicode_keys;
  if (app.horizontal_scroll && app.unified_input) caps |= kmp_cap_horizontal_scroll;
  if (app.touch_input && app.unified_input) caps |= kmp_cap_touch;
  if (app.relative_mouse) caps |= kmp_cap_relative_mouse;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_set_mouse_mode(uint32_t pri, kmp_mouse_mode mode) {
  if (!master->initialized) {
    return mode > kmp_mouse_mode::relative ? ZUVO_ERR_INVALID_PARAM : ZUVO_ERR_NOT_READY;
  }
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  app_of(pri).mouse_mode = mode;
  return ZUVO_SUCCESS;
}

// ---- The host role's calls

eZUVO_ERR zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(uint32_t pri, uint32_t size, byte_span& buffer) {
  buffer = {};
  if (const eZUVO_ERR status =
          check_open(pri, "get_pointer_shape_bmp_buf: app state is not open - dropping request!")) {
    return status;
  }
  if (size > ptr_bitmap_area_size) return ZUVO_ERR_NO_MEMORY;
  sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  app.kmp_mutex.lock();
  app.bitmap_holder = std::this_thread::get_id();
  buffer = app.pointer.bitmap();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_send_pointer_shape(uint32_t pri, const sZUVO_KMP_PTR_SHAPE* shape,
                                           bool force) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  ZUVO_ASSERT(pri_exists(pri));
  sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  // The lock comes from zuvo_mgmt_kmp_get_pointer_shape_bmp_buf, if this thread took it there; it
  // is let go on every way out.
  std::thread::id holder = std::this_thread::get_id();
  std::unique_lock lock{app.kmp_mutex, std::defer_lock};
  if (app.bitmap_holder.compare_exchange_strong(holder, {})) {
    lock = std::unique_lock{app.kmp_mutex, std::adopt_lock};
  }
  if (!app.is_open()) {
    ZUVO_LOG_DETAIL_RC(MGMT_KMP, ZUVO_ERR_FAILURE,
                       "send_pointer_shape: app state is not open - dropping request!");
    return ZUVO_ERR_FAILURE;
  }
  if (!shape) return ZUVO_SUCCESS;
  if (!lock.owns_lock()) lock.lock();
  pointer_area& pointer = app.pointer;
  pointer.pending = *shape;
  pointer.pending.data = pointer.bitmap().first(std::min(shape->data.size(), ptr_bitmap_area_size));
  pointer.pending_request = true;
  pointer.visible = true;
  pointer.hide_ticks = 0;
  pointer.force = force;
  lock.unlock();
  if (have_ptr_shape_token(app) && try_post({EVENT_KMP_PTR_SHAPE, pri}) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_TIMEOUT, "Failed to queue a pointer shape (msg queue full)!");
    return ZUVO_ERR_TIMEOUT;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_set_pointer_visibility(uint32_t pri, bool visible) {
  if (const eZUVO_ERR status =
          check_open(pri, "set pointer visibility: app state is not open - dropping request!")) {
    return status;
  }
  sZUVO_MGMT_KMP_APP_CTXT& app = app_of(pri);
  {
    const std::scoped_lock lock{app.kmp_mutex};
    app.pointer.visible = visible;
    app.pointer.pending_request = true;
  }
  if (have_ptr_shape_token(app)) {
    return post_or_log({EVENT_KMP_SET_PTR_VISIBILITY, pri},
                       "Failed to queue a pointer visibility (msg queue full)!");
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_update_kbd_locks(uint32_t pri, uint8_t locks) {
  if (const eZUVO_ERR status =
          check_open(pri, "update_kbd_locks: app state is not open - dropping request!")) {
    return status;
  }
  return post_or_log({EVENT_KMP_SET_KBD_LOCKS, pri, locks},
                     "Failed to update keyboard locks (msg queue full)!");
}

eZUVO_ERR zuvo_mgmt_kmp_update_kbd_rate(uint32_t pri, uint16_t interval_ms, uint16_t delay_ms) {
  if (const eZUVO_ERR status =
          check_open(pri, "update_kbd_rate: app state is not open - dropping request!")) {
    return status;
  }
  return post_or_log({EVENT_KMP_SET_KBD_RATE, pri, kbd_rate{interval_ms, delay_ms}},
                     "Failed to update keyboard rate (msg queue full)!");
}

eZUVO_ERR zuvo_mgmt_kmp_set_pointer_location(uint32_t pri, const sZUVO_KMP_PTR_LOCATION& location) {
  ZUVO_ASSERT(!zuvo_device_is_client);
  if (const eZUVO_ERR status =
          check_open(pri, "set pointer location: app state is not open - dropping request!")) {
    return status;
  }
  if (!app_of(pri).ptr_warp) {
    ZUVO_LOG_DETAIL(MGMT_KMP, "set pointer location: mouse warp is disabled - dropping request!");
    return ZUVO_SUCCESS;
  }
  return post_or_log({EVENT_KMP_SET_PTR_LOCATION, pri, location},
                     "Failed to set the pointer location (msg queue full)!");
}

eZUVO_ERR zuvo_mgmt_kmp_send_feature_activation(uint32_t pri) {
  if (const eZUVO_ERR status =
          check_open(pri, "send_feature_activation: app state is not open - dropping request!")) {
    return status;
  }
  try_post({EVENT_KMP_FEATURE_ACTIVATION, pri});
  return ZUVO_SUCCESS;
}

// ---- Setters

eZUVO_ERR zuvo_mgmt_kmp_set_mouse_warp(uint32_t pri, bool on) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  app_of(pri).ptr_warp = on;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_set_mouse_coalescing(bool on) {
  if (!master->initialized) return ZUVO_ERR_NOT_READY;
  for (sZUVO_MGMT_KMP_PRI_CBLK& each : master->pris) each.app.mouse_coalescing = on;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_kmp_set_local_caps(uint32_t pri, uint32_t bits) {
  if (!pri_exists(pri)) return ZUVO_ERR_INVALID_PARAM;
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  auto& ext = ctxt->local_interop_ctxt.kmp_interop_ctxt.encodings.zarko_kmp_1.ext_caps;
  ext.cap_unicode_keys_enable = {true, (bits & kmp_cap_unicode_keys) != 0};
  ext.cap_touch_input_enable = {true, (bits & kmp_cap_touch) != 0};
  return ZUVO_SUCCESS;
}

}  // namespace zarko
