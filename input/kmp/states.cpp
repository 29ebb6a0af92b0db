// The thread "mgmt_kmp", its 15 ms timer, and the state machine that it runs for each PRI:
//
//   init -OPEN-> fcc_connecting -FCC_OPEN-> inactive -ACTIVATE-> hdc_idle (client)
//   hdc_idle -comm_control(1)-> hdc_connecting -HDC_OPEN-> active
//   active -comm_control(0)-> hdc_reset_pending -HDC_RESET-> hdc_idle
//   the server opens the HDC itself at ACTIVATE: inactive -> hdc_connecting
//   any but init -RESET-> reset_pending -both channels reset-> init
//
// Received data that comes in a state that does not read it is counted, and read as soon as the
// PRI is in one that does. Nothing here posts to its own queue in a way that could wait or fail:
// the channel events that may come from inside our own connect and disconnect take their turn
// without needing room, and received data that finds the queue full is counted for the timer to
// post again.
#include <utility>

#include "input/kmp/manager.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko::kmp {
namespace {

using state = eZUVO_MGMT_KMP_STATE;
using pri_cblk = sZUVO_MGMT_KMP_PRI_CBLK;

constexpr uint32_t init_ptr_shape_delay_ms = 500;

sZUVO_MGMT_KMP_MASTER& master() { return mgmt_kmp_get_master(); }

// ---- What the control channels and the timer post

void post_channel_event(const char* callback, const char* channel, uint32_t pri, uint32_t event,
                        eZUVO_MGMT_KMP_MSG_TYPE open, bool is_fcc) {
  const auto queue_now = [&](const char* name, uint32_t type) {
    ZUVO_LOG_DETAIL(MGMT_KMP, "%s: queuing ZUVO_MGMT_%s_EVENT_%s [pri=%d]", callback, channel, name,
                    pri);
    msg_queue_post(master().queue, {static_cast<eZUVO_MGMT_KMP_MSG_TYPE>(type), pri});
  };
  switch (event) {
    case ZUVO_MGMT_FCC_EVENT_OPEN: return queue_now("OPEN", open);
    case ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT: return queue_now("OPEN_TIMEOUT", open + 1);
    case ZUVO_MGMT_FCC_EVENT_RESET: return queue_now("RESET", open + 3);
    case ZUVO_MGMT_FCC_EVENT_RX_DATA: break;
    default: return;
  }
  const message rx{static_cast<eZUVO_MGMT_KMP_MSG_TYPE>(open + 2), pri};
  if (zuvo_msg_queue_put(master().queue, rx, ZUVO_RTOS_NO_WAIT) == ZUVO_SUCCESS) return;
  if (is_fcc) {
    master().unqueued_fcc.fetch_add(1);
  } else {
    master().hdc_pending = true;
  }
}

void mgmt_kmp_fcc_callback(uint32_t pri, uint32_t event) {
  post_channel_event(__func__, "FCC", pri, event, EVENT_KMP_FCC_OPEN, true);
}

void mgmt_kmp_hdc_callback(uint32_t pri, uint32_t event) {
  post_channel_event(__func__, "HDC", pri, event, EVENT_KMP_HDC_OPEN, false);
}

void app_timer_expiry() {
  sZUVO_MGMT_KMP_MASTER& kmp = master();
  const auto try_post = [&](eZUVO_MGMT_KMP_MSG_TYPE type, uint32_t pri) {
    return zuvo_msg_queue_put(kmp.queue, {type, pri}, ZUVO_RTOS_NO_WAIT) == ZUVO_SUCCESS;
  };
  try_post(EVENT_KMP_PERIODIC, periodic_pri);
  while (kmp.unqueued_fcc.load() > 0 && try_post(EVENT_KMP_FCC_RX_DATA, 0)) {
    kmp.unqueued_fcc.fetch_sub(1);
  }
  if (kmp.hdc_pending && try_post(EVENT_KMP_HDC_RX_DATA, 0)) kmp.hdc_pending = false;
}

// ---- Steps

void report(uint32_t pri, eZUVO_MGMT_KMP_EVENT event) { master().session.report(pri, event); }

void log_processing(const char* handler, const char* event_name, uint32_t pri) {
  ZUVO_LOG_DETAIL(MGMT_KMP, "%s: Processing %s. [pri = %d]", handler, event_name, pri);
}

void refuse(const char* handler, const message& msg) {
  ZUVO_LOG_INFO_RC(MGMT_KMP, ZUVO_ERR_NOT_READY, "%s: Invalid event type (%d)!", handler, msg.type);
}

void connect_hdc(pri_cblk& cblk, uint32_t pri) {
  master().hdc.connect(pri, mgmt_kmp_hdc_callback);
  cblk.hdc = channel_status::connecting;
  cblk.deferred_hdc = 0;
  cblk.state = state::hdc_connecting;
}

void input_channel_closed(pri_cblk& cblk) {
  cblk.app.hdc_active = false;
  cblk.app.features_enabled = false;
}

// The input channel has gone, whoever closed it, and reports nothing more: a reset must not wait
// for it. The control channel stays, and a later comm_control can open it again.
void hdc_gone(const char* handler, pri_cblk& cblk, uint32_t pri) {
  log_processing(handler, "EVENT_KMP_HDC_RESET", pri);
  cblk.hdc = channel_status::closed;
  input_channel_closed(cblk);
  cblk.state = state::hdc_idle;
}

void begin_reset(const char* handler, pri_cblk& cblk, uint32_t pri, bool hdc_too) {
  log_processing(handler, "EVENT_KMP_RESET", pri);
  master().fcc.disconnect(pri);
  if (hdc_too) master().hdc.disconnect(pri);
  cblk.state = state::reset_pending;
}

// ---- States

void init_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_OPEN:
      log_processing(__func__, "EVENT_KMP_OPEN", msg.pri);
      master().fcc.connect(msg.pri, mgmt_kmp_fcc_callback);
      cblk.fcc = channel_status::connecting;
      cblk.state = state::fcc_connecting;
      return;
    case EVENT_KMP_RESET:
      log_processing(__func__, "EVENT_KMP_RESET", msg.pri);
      cblk.fcc = channel_status::closed;
      return report(msg.pri, ZUVO_MGMT_KMP_EVENT_RESET);
    default: return refuse(__func__, msg);
  }
}

void fcc_connecting_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_FCC_OPEN:
      log_processing(__func__, "EVENT_KMP_FCC_OPEN", msg.pri);
      cblk.fcc = channel_status::open;
      cblk.deferred_fcc = 0;
      cblk.state = state::inactive;
      return report(msg.pri, ZUVO_MGMT_KMP_EVENT_OPEN);
    case EVENT_KMP_FCC_OPEN_TIMEOUT:
      log_processing(__func__, "EVENT_KMP_FCC_OPEN_TIMEOUT", msg.pri);
      cblk.fcc = channel_status::closed;
      report(msg.pri, ZUVO_MGMT_KMP_EVENT_OPEN_TIMEOUT);
      cblk.state = state::init;
      return;
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, false);
    default: return refuse(__func__, msg);
  }
}

void inactive_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_ACTIVATE: {
      log_processing(__func__, "EVENT_KMP_ACTIVATE", msg.pri);
      master().unqueued_fcc = 0;
      mgmt_kmp_app_activate(cblk.app);
      if (++master().open_pris == 1) zuvo_rtos_timer_activate(*master().timer);
      report(msg.pri, ZUVO_MGMT_KMP_EVENT_ACTIVE);
      if (zuvo_device_is_client) {
        input_channel_closed(cblk);
        cblk.state = state::hdc_idle;
        return;
      }
      mgmt_kmp_app_send_comm_control(cblk.app, 1);
      connect_hdc(cblk, msg.pri);
      ZUVO_LOG_DETAIL(MGMT_KMP, "Sent comm control apdu and opened HDC channel");
      return;
    }
    case EVENT_KMP_FCC_RX_DATA: ++cblk.deferred_fcc; return;
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, false);
    default: return refuse(__func__, msg);
  }
}

void hdc_idle_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_FCC_RX_DATA: {
      // Only a comm_control that was just read, and valid, says anything.
      const std::optional<uint32_t> flag = mgmt_kmp_app_process_fcc_rx_event(cblk.app);
      if (!flag) return;
      if (*flag == 1) {
        ZUVO_LOG_DETAIL(MGMT_KMP,
                        "hdc_idle_processing: Processing open_chan_flag=1 comm_apdu. [pri = %d]",
                        msg.pri);
        return connect_hdc(cblk, msg.pri);
      }
      ZUVO_LOG_ERROR(
          MGMT_KMP, ZUVO_SUCCESS,
          "hdc_idle_processing: Received comm_control with open_chan_flag=0 while HDC is already idle. [pri = %d]",
          msg.pri);
      return;
    }
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, false);
    default: return refuse(__func__, msg);
  }
}

void hdc_connecting_processing(pri_cblk& cblk, const message& msg) {
  sZUVO_MGMT_KMP_APP_CTXT& app = cblk.app;
  switch (msg.type) {
    case EVENT_KMP_HDC_OPEN:
      log_processing(__func__, "EVENT_KMP_HDC_OPEN", msg.pri);
      if (!zuvo_device_is_client) {
        call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_CAD_CONFIG, msg.pri,
                         "Callback failed to process the set Ctrl-Alt-Del config!",
                         "No callback registered for setting the Crlt-Alt-Del config!",
                         when_missing::detail);
        mgmt_kmp_app_send_feature_activation(app, 1);
        zuvo_rtos_thread_sleep(init_ptr_shape_delay_ms);
        call_user_logged(app, ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE, {},
                         "Callback failed to process the init_ptr_shape event!",
                         "No callback registered for the init_ptr_shape yet!",
                         when_missing::detail);
      }
      if (!app.client_auto_repeat) disable_local_auto_repeat(app);
      cblk.hdc = channel_status::open;
      app.hdc_active = true;
      cblk.state = state::active;
      if (zuvo_device_is_client) mgmt_kmp_app_send_kbd_repeat_query(app);
      return;
    case EVENT_KMP_HDC_OPEN_TIMEOUT:
      ZUVO_LOG_ERROR(
          MGMT_KMP, ZUVO_SUCCESS,
          "hdc_connecting_processing: Processing EVENT_KMP_HDC_OPEN_TIMEOUT. Switching to hdc_idle state. [pri = %d]",
          msg.pri);
      // The channel has given up, and will report nothing more: a reset must not wait for it.
      cblk.hdc = channel_status::closed;
      input_channel_closed(cblk);
      cblk.state = state::hdc_idle;
      return;
    case EVENT_KMP_HDC_RESET: return hdc_gone(__func__, cblk, msg.pri);
    case EVENT_KMP_HDC_RX_DATA: ++cblk.deferred_hdc; return;
    case EVENT_KMP_FCC_RX_DATA: ++cblk.deferred_fcc; return;
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, true);
    default: return refuse(__func__, msg);
  }
}

void hdc_reset_pending_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_HDC_RESET:
    case EVENT_KMP_HDC_OPEN_TIMEOUT: return hdc_gone(__func__, cblk, msg.pri);
    case EVENT_KMP_FCC_RX_DATA: ++cblk.deferred_fcc; return;
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, false);
    default: return refuse(__func__, msg);
  }
}

void active_processing(pri_cblk& cblk, const message& msg) {
  sZUVO_MGMT_KMP_APP_CTXT& app = cblk.app;
  switch (msg.type) {
    case EVENT_KMP_FCC_RX_DATA: {
      const std::optional<uint32_t> flag = mgmt_kmp_app_process_fcc_rx_event(app);
      if (!flag) return;
      if (*flag == 0) {
        ZUVO_LOG_DETAIL(
            MGMT_KMP,
            "active_processing: Processing comm_control with open_chan_flag=0. [pri = %d]",
            msg.pri);
        master().hdc.disconnect(msg.pri);
        cblk.state = state::hdc_reset_pending;
        return;
      }
      ZUVO_LOG_DETAIL(
          MGMT_KMP,
          ": Processing comm_control with open_chan_flag=1, ignore (hdc already open). [pri = %d]",
          msg.pri);
      return;
    }
    case EVENT_KMP_HDC_RX_DATA:
      master().hdc_pending = false;
      return mgmt_kmp_app_process_hdc_rx_event(app);
    case EVENT_KMP_HDC_RESET: return hdc_gone(__func__, cblk, msg.pri);
    case EVENT_KMP_PTR_SHAPE:
    case EVENT_KMP_SET_PTR_VISIBILITY: return mgmt_kmp_app_check_sending_ptr_shape(app);
    case EVENT_KMP_SET_KBD_LOCALE:
      return mgmt_kmp_app_send_set_kbd_locale(app, std::get<sZUVO_KMP_KBD_LOCALE>(msg.payload));
    case EVENT_KMP_SET_MULTIPLE_LOCALE:
      return mgmt_kmp_app_send_set_multiple_locale(app,
                                                   std::get<sZUVO_KMP_LOCALE_LIST>(msg.payload));
    case EVENT_KMP_SET_KBD_RATE:
      mgmt_kmp_app_send_set_kbd_rate(app, std::get<kbd_rate>(msg.payload));
      return;
    case EVENT_KMP_SET_KBD_LOCKS:
      mgmt_kmp_app_send_set_kbd_locks(app, std::get<uint8_t>(msg.payload));
      return;
    case EVENT_KMP_SET_PTR_LOCATION:
      return mgmt_kmp_app_send_set_ptr_location(app, std::get<sZUVO_KMP_PTR_LOCATION>(msg.payload));
    case EVENT_KMP_RESET: return begin_reset(__func__, cblk, msg.pri, true);
    default:
      ZUVO_LOG_INFO_RC(MGMT_KMP, ZUVO_ERR_NOT_READY,
                       "active_processing: Invalid message! (msg_type=%d)", msg.type);
  }
}

void reset_pending_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_KMP_FCC_RESET:
    case EVENT_KMP_FCC_OPEN_TIMEOUT:
      log_processing(__func__, "EVENT_KMP_FCC_RESET", msg.pri);
      cblk.fcc = channel_status::closed;
      break;
    case EVENT_KMP_HDC_RESET:
    case EVENT_KMP_HDC_OPEN_TIMEOUT:
      log_processing(__func__, "EVENT_KMP_HDC_RESET", msg.pri);
      cblk.hdc = channel_status::closed;
      input_channel_closed(cblk);
      break;
    case EVENT_KMP_RESET: log_processing(__func__, "EVENT_KMP_RESET", msg.pri); break;
    default: refuse(__func__, msg);
  }
  if (cblk.fcc != channel_status::closed || cblk.hdc != channel_status::closed) return;
  if (cblk.app.is_open() && --master().open_pris == 0) {
    zuvo_rtos_timer_deactivate(*master().timer);
  }
  mgmt_kmp_app_reset(cblk.app);
  report(msg.pri, ZUVO_MGMT_KMP_EVENT_RESET);
  cblk.state = state::init;
}

void handle(pri_cblk& cblk, const message& msg) {
  switch (cblk.state) {
    case state::init: return init_processing(cblk, msg);
    case state::fcc_connecting: return fcc_connecting_processing(cblk, msg);
    case state::inactive: return inactive_processing(cblk, msg);
    case state::hdc_idle: return hdc_idle_processing(cblk, msg);
    case state::hdc_connecting: return hdc_connecting_processing(cblk, msg);
    case state::hdc_reset_pending: return hdc_reset_pending_processing(cblk, msg);
    case state::active: return active_processing(cblk, msg);
    case state::reset_pending: return reset_pending_processing(cblk, msg);
  }
  ZUVO_FATAL();
}

// The data counted while it could not be read, read now that it can: first the HDC's, then the
// FCC's, one APDU at a time, since each may change the state.
void replay_deferred(pri_cblk& cblk, uint32_t pri) {
  for (;;) {
    if (cblk.deferred_hdc > 0 && cblk.state == state::active) {
      --cblk.deferred_hdc;
      handle(cblk, {EVENT_KMP_HDC_RX_DATA, pri});
    } else if (cblk.deferred_fcc > 0 &&
               (cblk.state == state::hdc_idle || cblk.state == state::active)) {
      --cblk.deferred_fcc;
      handle(cblk, {EVENT_KMP_FCC_RX_DATA, pri});
    } else {
      return;
    }
  }
}

[[noreturn]] void zuvo_mgmt_kmp_thread_entry() {
  for (;;) {
    const message msg = zuvo_msg_queue_get(master().queue);
    if (msg.type == EVENT_KMP_PERIODIC) {
      for (pri_cblk& cblk : master().pris) {
        if (cblk.app.is_open()) mgmt_kmp_app_process_periodic(cblk.app);
      }
      continue;
    }
    pri_cblk& cblk = mgmt_kmp_get_pri_cblk(msg.pri);
    handle(cblk, msg);
    replay_deferred(cblk, msg.pri);
  }
}

}  // namespace

void mgmt_kmp_master_fsm_init() {
  zuvo_rtos_thread_create({.name = "mgmt_kmp", .entry = zuvo_mgmt_kmp_thread_entry});
  master().timer = zuvo_rtos_timer_create({.name = "mgmt_kmp",
                                           .callback = app_timer_expiry,
                                           .initial_ms = timer_period_ms,
                                           .reschedule_ms = timer_period_ms});
}

void mgmt_kmp_trigger_send() {
  zuvo_msg_queue_put(master().queue, {EVENT_KMP_PERIODIC, periodic_pri}, ZUVO_RTOS_NO_WAIT);
}

}  // namespace zarko::kmp
