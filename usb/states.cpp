// The thread "mgmt_usb" and the state machine that it runs for each PRI, in the client's variant
// or the host's:
//
//   init -OPEN-> connecting -FCC_OPEN-> inactive -ACTIVATE-> active
//   connecting, inactive, active -RESET-> reset_pending -FCC_RESET-> init
//   connecting -FCC_OPEN_TIMEOUT-> init
//
// In active the client acknowledges the host's tables and answers its pings after the interval
// that each ping gives; the host sends its tables on activation and starts its USB stack when they
// are acknowledged. Receive events that come before activation are counted and read afterwards.
#include <variant>

#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "usb/manager.h"
#include "usb/soft_usb.h"

namespace zarko::usb {
namespace {

using state = eZUVO_MGMT_USB_STATE;
using chan_t = sZUVO_MGMT_USB_CHAN;
using msg_t = sZUVO_MGMT_USB_MSG;

constexpr uint32_t first_ping_ms = 10;

// ---- Steps

void report(const chan_t& chan, eZUVO_MGMT_USB_EVENT event) {
  chan.manager->session.report(chan.pri, event);
}

void connect(chan_t& chan) {
  sZUVO_MGMT_USB_CBLK& cblk = *chan.manager;
  cblk.fcc.connect(chan.pri,
                   [&cblk](uint32_t pri, uint32_t event) { mgmt_usb_fcc_cback(cblk, pri, event); });
  chan.state = state::connecting;
}

void disconnect(chan_t& chan) {
  chan.manager->fcc.disconnect(chan.pri);
  chan.state = state::reset_pending;
}

// The state first: whoever hears of the reset may look at it.
void finish_reset(chan_t& chan) {
  mgmt_usb_reset_chan_state(chan);
  report(chan, ZUVO_MGMT_USB_EVENT_RESET);
}

void invalid(const char* handler, const msg_t& msg) {
  ZUVO_LOG_INFO_RC(MGMT_USB, ZUVO_ERR_NOT_READY, "%s: Invalid message [msg->= 0x%x pri=%d].",
                   handler, msg.event, msg.pri);
}

// Reads every APDU that waits, skipping those that do not decode.
template <typename Handler>
void receive_all(chan_t& chan, Handler handle) {
  usb_apdu apdu;
  for (eZUVO_ERR status;
       (status = mgmt_usb_apdu_fcc_receive_and_decode(chan, apdu)) != ZUVO_ERR_NO_BUFFER;) {
    if (status == ZUVO_SUCCESS) handle(apdu);
  }
}

void send(const chan_t& chan, const usb_apdu& apdu) {
  mgmt_usb_apdu_fcc_encode_and_send(chan.pri, apdu);
}

// ---- The client's APDUs

void client_handle_ping(chan_t& chan, const ping_apdu& ping) {
  zuvo_rtos_timer_deactivate(*chan.ping_timer);
  if (ping.session_id != chan.ping_session_id) {
    ZUVO_LOG_DETAIL(MGMT_USB, "ACTIVE: Ping session_id mismatch (restart) [pri=%d]", chan.pri);
    chan.ping_session_id = ping.session_id;
  }
  zuvo_rtos_timer_restart(*chan.ping_timer, ping.interval_ms);
}

void client_receive(chan_t& chan) {
  receive_all(chan, [&](const usb_apdu& apdu) {
    if (std::holds_alternative<client_control_apdu>(apdu)) {
      send(chan, auth_table_update_ack_apdu{});
    } else if (std::holds_alternative<auth_table_update_apdu>(apdu)) {
      // This client redirects no devices, so it has no use for the tables.
      ZUVO_LOG_DETAIL(MGMT_USB, "Processing auth table update [pri=%d]", chan.pri);
      send(chan, auth_table_update_ack_apdu{});
    } else if (const auto* ping = std::get_if<ping_apdu>(&apdu)) {
      client_handle_ping(chan, *ping);
    }
  });
}

// ---- The states that the roles share, but for a few words

void init_processing(chan_t& chan, const msg_t& msg, bool is_client) {
  constexpr const char* handler = "init_processing";
  switch (msg.event) {
    case EVENT_USB_OPEN:
      if (is_client) {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_OPEN [pri=%d]", handler, msg.pri);
      } else {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_OPEN [pri = %d]", handler, msg.pri);
      }
      return connect(chan);
    case EVENT_USB_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET [pri=%d]", handler, msg.pri);
      mgmt_usb_reset_chan_state(chan);
      return report(chan, ZUVO_MGMT_USB_EVENT_RESET);
    default: return invalid(handler, msg);
  }
}

void connecting_processing(chan_t& chan, const msg_t& msg, bool is_client) {
  constexpr const char* handler = "connecting_processing";
  switch (msg.event) {
    case EVENT_USB_FCC_OPEN:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_FCC_OPEN, [pri = %d]", handler, msg.pri);
      chan.held_rx_events = 0;
      chan.state = state::inactive;
      return report(chan, ZUVO_MGMT_USB_EVENT_OPEN);
    case EVENT_USB_FCC_OPEN_TIMEOUT:
      if (is_client) {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_FCC_OPEN_TIMEOUT [pri = %d]", handler,
                        msg.pri);
      } else {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_FCC_OPEN_TIMEOUT, [pri = %d]", handler,
                        msg.pri);
      }
      mgmt_usb_reset_chan_state(chan);
      return report(chan, ZUVO_MGMT_USB_EVENT_OPEN_TIMEOUT);
    case EVENT_USB_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET, [pri = %d]", handler, msg.pri);
      return disconnect(chan);
    default:
      ZUVO_LOG_INFO_RC(MGMT_USB, ZUVO_ERR_NOT_READY,
                       "%s: Invalid message [msg->= 0x%x] [pri = %d].", handler, msg.event,
                       msg.pri);
  }
}

void reset_pending_processing(chan_t& chan, const msg_t& msg, const char* handler) {
  switch (msg.event) {
    case EVENT_USB_FCC_RESET:
    case EVENT_USB_FCC_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(MGMT_USB,
                      "%s: Processing EVENT_USB_FCC_RESET | EVENT_USB_FCC_OPEN_TIMEOUT. [pri = %d]",
                      handler, msg.pri);
      return finish_reset(chan);
    case EVENT_USB_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET. [pri = %d]", handler, msg.pri);
      return;
    default: return invalid(handler, msg);
  }
}

// The receive events held while inactive: one pass for each, now that the APDUs can be read.
void replay_held(chan_t& chan, void (*receive)(chan_t&)) {
  for (; chan.held_rx_events > 0; --chan.held_rx_events) receive(chan);
}

// ---- The client's active state

void client_active_processing(chan_t& chan, const msg_t& msg) {
  constexpr const char* handler = "active_processing";
  switch (msg.event) {
    case EVENT_USB_FCC_RX_DATA: return client_receive(chan);
    case EVENT_USB_PING_TIMER: return send(chan, ping_apdu{chan.ping_session_id, 0});
    case EVENT_USB_USBC_FAILURE:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_USBC_FAILURE [pri=%d]", handler, msg.pri);
      return;
    case EVENT_USB_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET [pri=%d]", handler, msg.pri);
      zuvo_rtos_timer_deactivate(*chan.ping_timer);
      return disconnect(chan);
    default:
      ZUVO_LOG_INFO_RC(MGMT_USB, ZUVO_ERR_NOT_READY,
                       "ACTIVE: Invalid message [msg->= 0x%x]. [pri=%d]", msg.event, msg.pri);
  }
}

// ---- The host's APDUs

void host_receive(chan_t& chan) {
  receive_all(chan, [&](const usb_apdu& apdu) {
    if (std::holds_alternative<auth_table_update_ack_apdu>(apdu)) {
      ZUVO_LOG_DETAIL(MGMT_USB,
                      "ACTIVE: received MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK APDU [pri=%d]",
                      chan.pri);
      if (zuvo_soft_usbh_start() != 0) {
        ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                       "ACTIVE: zuvo_soft_usbh_start() failed. Please check your USB driver.");
      }
    } else {
      const uint32_t type = std::visit(
          [](const auto& each) -> uint32_t {
            using apdu_t = std::decay_t<decltype(each)>;
            if constexpr (std::is_same_v<apdu_t, unknown_usb_apdu>) return each.type;
            if constexpr (std::is_same_v<apdu_t, ping_apdu>) return MGMT_USB_APDU_TYPE_PING;
            if constexpr (std::is_same_v<apdu_t, client_control_apdu>)
              return MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL;
            return MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE;
          },
          apdu);
      ZUVO_LOG_DETAIL(MGMT_USB, "ACTIVE: dropping an APDU of type %d [pri=%d]", type, chan.pri);
    }
  });
}

// ---- Activation, where the roles part

void client_activate(chan_t& chan, const msg_t& msg) {
  ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_ACTIVATE [pri = %d], transitioning to ACTIVE",
                  "inactive_processing", msg.pri);
  chan.state = state::active;
  report(chan, ZUVO_MGMT_USB_EVENT_ACTIVE);
  replay_held(chan, client_receive);
}

void host_activate(chan_t& chan, const msg_t& msg) {
  ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_ACTIVATE [pri = %d], transitioning to SYNC",
                  "inactive_processing", msg.pri);
  chan.state = state::active;
  report(chan, ZUVO_MGMT_USB_EVENT_ACTIVE);
  if (zuvo_soft_usbh_open() != 0) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                   "ACTIVE: zuvo_soft_usbh_open() failed. Please check your USB driver.");
  }
  send_auth_table_update(chan);
  replay_held(chan, host_receive);
}

void inactive_processing(chan_t& chan, const msg_t& msg, bool is_client) {
  constexpr const char* handler = "inactive_processing";
  switch (msg.event) {
    case EVENT_USB_ACTIVATE:
      return is_client ? client_activate(chan, msg) : host_activate(chan, msg);
    case EVENT_USB_FCC_RX_DATA:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_FCC_RX_DATA. [pri = %d]", handler,
                      msg.pri);
      ++chan.held_rx_events;
      return;
    case EVENT_USB_RESET:
      if (is_client) {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET [pri = %d]", handler, msg.pri);
      } else {
        ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET. [pri = %d]", handler, msg.pri);
      }
      return disconnect(chan);
    default: return invalid(handler, msg);
  }
}

// ---- The host's active state

void host_active_processing(chan_t& chan, const msg_t& msg) {
  constexpr const char* handler = "active_processing";
  switch (msg.event) {
    case EVENT_USB_FCC_RX_DATA: return host_receive(chan);
    case EVENT_USB_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_RESET [pri=%d]", handler, msg.pri);
      if (zuvo_soft_usbh_close() != 0) {
        ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                       "deactivate_remote_features: zuvo_soft_usbh_close() failed");
      }
      return disconnect(chan);
    case EVENT_USB_OUSBH_RHRST:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_OUSBH_RHRST [pri=%d]", handler, msg.pri);
      return;
    case EVENT_USB_OUSBH_FLIST_REQ:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_OUSBH_FLIST_REQ [pri=%d]", handler,
                      msg.pri);
      return;
    case EVENT_USB_OUSBH_FAILURE:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_OUSBH_FAILURE [pri=%d]", handler,
                      msg.pri);
      return;
    case EVENT_USB_EUSBH_FLIST_REQ:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_EUSBH_FLIST_REQ [pri=%d]", handler,
                      msg.pri);
      return;
    case EVENT_USB_EUSBH_FAILURE:
      ZUVO_LOG_DETAIL(MGMT_USB, "%s: Processing EVENT_USB_EUSBH_FAILURE [pri=%d]", handler,
                      msg.pri);
      return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_USB, ZUVO_ERR_NOT_READY, "%s: Invalid message [msg->= 0x%x]. [pri=%d]",
                       handler, msg.event, msg.pri);
  }
}

chan_t& chan_of(sZUVO_MGMT_USB_CBLK& cblk, const msg_t& msg) {
  ZUVO_ASSERT(msg.pri < cblk.num_pris);
  return cblk.chans[msg.pri];
}

void ping_timer_expiry(chan_t& chan) {
  msg_queue_post(chan.manager->queue, {EVENT_USB_PING_TIMER, chan.pri});
}

// The ping timer, armed by each ping from the host.
void mgmt_usb_client_chan_fsm_init(chan_t& chan) {
  chan.ping_timer = zuvo_rtos_timer_create({.name = "mgmt_usb_ping_timer",
                                            .callback = [&chan] { ping_timer_expiry(chan); },
                                            .initial_ms = first_ping_ms});
  ZUVO_ASSERT(chan.ping_timer != nullptr);
}

}  // namespace

void mgmt_usb_fcc_cback(sZUVO_MGMT_USB_CBLK& cblk, uint32_t pri, uint32_t event) {
  ZUVO_ASSERT(pri < cblk.num_pris && cblk.magic == usb_magic);
  switch (event) {
    case ZUVO_MGMT_FCC_EVENT_OPEN:
      ZUVO_LOG_DETAIL(MGMT_USB, "mgmt_usb_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN [pri=%d]",
                      pri);
      return msg_queue_post(cblk.queue, {EVENT_USB_FCC_OPEN, pri});
    case ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(MGMT_USB,
                      "mgmt_usb_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT [pri=%d]",
                      pri);
      return msg_queue_post(cblk.queue, {EVENT_USB_FCC_OPEN_TIMEOUT, pri});
    case ZUVO_MGMT_FCC_EVENT_RX_DATA:
      // The peer decides how many come; one that finds the queue full is not needed.
      zuvo_msg_queue_put(cblk.queue, {EVENT_USB_FCC_RX_DATA, pri}, ZUVO_RTOS_NO_WAIT);
      return;
    case ZUVO_MGMT_FCC_EVENT_RESET:
      ZUVO_LOG_DETAIL(MGMT_USB, "mgmt_usb_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RESET [pri=%d]",
                      pri);
      return msg_queue_post(cblk.queue, {EVENT_USB_FCC_RESET, pri});
    default: return;
  }
}

void mgmt_usb_reset_chan_state(sZUVO_MGMT_USB_CHAN& chan) {
  chan.state = state::init;
  chan.ping_session_id = 0;
  chan.second_word = 0;
}

eZUVO_ERR mgmt_usb_chan_fsm_init(uint32_t, sZUVO_MGMT_USB_CHAN& chan) {
  if (chan.manager->is_client) mgmt_usb_client_chan_fsm_init(chan);
  return ZUVO_SUCCESS;
}

void zuvo_mgmt_usb_client_thread_entry(sZUVO_MGMT_USB_CBLK& cblk) {
  ZUVO_ASSERT(cblk.magic == usb_magic);
  for (;;) {
    const msg_t msg = zuvo_msg_queue_get(cblk.queue);
    chan_t& chan = chan_of(cblk, msg);
    switch (chan.state) {
      case state::init: init_processing(chan, msg, true); break;
      case state::connecting: connecting_processing(chan, msg, true); break;
      case state::inactive: inactive_processing(chan, msg, true); break;
      case state::active: client_active_processing(chan, msg); break;
      case state::reset_pending: reset_pending_processing(chan, msg, "reset_pending_state"); break;
      default: ZUVO_FATAL();
    }
  }
}

void zuvo_mgmt_usb_blade_thread_entry(sZUVO_MGMT_USB_CBLK& cblk) {
  ZUVO_ASSERT(cblk.magic == usb_magic);
  for (;;) {
    const msg_t msg = zuvo_msg_queue_get(cblk.queue);
    chan_t& chan = chan_of(cblk, msg);
    switch (chan.state) {
      case state::init: init_processing(chan, msg, false); break;
      case state::connecting: connecting_processing(chan, msg, false); break;
      case state::inactive: inactive_processing(chan, msg, false); break;
      case state::active: host_active_processing(chan, msg); break;
      case state::reset_pending:
        reset_pending_processing(chan, msg, "reset_pending_processing");
        break;
      default: ZUVO_FATAL();
    }
  }
}

void mgmt_usb_master_fsm_init(sZUVO_MGMT_USB_CBLK& cblk) {
  zuvo_rtos_thread_create({.name = "mgmt_usb", .priority = 5, .stack_size = 2048, .entry = [&cblk] {
                             if (cblk.is_client) zuvo_mgmt_usb_client_thread_entry(cblk);
                             zuvo_mgmt_usb_blade_thread_entry(cblk);
                           }});
}

}  // namespace zarko::usb
