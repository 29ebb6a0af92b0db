// The life of a media connection, on "mgmt_zarko_data_thread".
//
//   INIT   the client repeats INVITE until the host's INVITE_OK arrives
//   OPEN   the channels are on; each end says when it is active (PEER_NOTIFY), and the peer's PINGs
//          keep the connection alive
//   BYE    our BYE awaits its BYE_OK (protocol version 2 only)
//
// The other threads only post event bits. A step runs under connection_mutex, so whoever answers
// a closing event by preparing the next connection waits until this one is gone. A step that ends
// the connection looks at no further bits: they belong to the connection that ended.
#include <algorithm>

#include "config/env.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "transport/media/control_block.h"

namespace zarko {
namespace {

constexpr uint32_t first_retry_period_ms = 125;
constexpr uint32_t max_retries = 8;
// A little longer than the client takes over all its INVITEs.
constexpr uint32_t invite_patience_ms = 31'925;
constexpr uint32_t longest_bye_period_ms = 500;

// Nothing acknowledges a BYE_OK, and the socket closes behind it.
constexpr int bye_ok_repeats = 3;
constexpr uint32_t bye_ok_interval_ms = 100;

struct upper_layers {
  std::function<void(eZUVO_DISCONNECT_CAUSE)> teardown;
  std::function<void()> reset_audio;
};

immortal<upper_layers> upper;

// The bits of one wake-up.
class pending_events {
 public:
  explicit pending_events(uint32_t bits) : bits_(bits) {}

  bool take(media_fsm_event event) { return std::exchange(bits_, bits_ & ~event) & event; }

  uint32_t rest() const { return bits_; }

 private:
  uint32_t bits_;
};

void discard_events(media_cblk& cblk, uint32_t bits) {
  event_take(cblk.handle.event, bits, ZUVO_RTOS_NO_WAIT);
}

void restart_ping_timer(media_cblk& cblk) {
  zuvo_rtos_timer_restart(*cblk.handle.ping_timer, cblk.handle.session_timeout_ms);
}

void stop_ping_timer(media_cblk& cblk) {
  zuvo_rtos_timer_deactivate(*cblk.handle.ping_timer);
  discard_events(cblk, fsm_event_ping_timeout);
}

void stop_retries(media_cblk& cblk) {
  cblk.handle.invite_timer.stop();
  discard_events(cblk, fsm_event_retry);
}

void reset_chan(media_cblk& cblk) {
  // Above all the BYE_OK for a BYE that crossed ours, which the peer would wait seconds for.
  flush_app_packets(cblk);
  mgmt_zarko_data_set_media_activation(cblk, false);
  cblk.handle.state = media_state_id::init;
  cblk.handle.opened = false;
  zuvo_rtos_event_set(cblk.tx_event, tx_event_reset);
  close_media_socket(cblk);

  // The receive thread has stopped posting. Only a reset is still owed its answer.
  stop_ping_timer(cblk);
  stop_retries(cblk);
  zuvo_rtos_timer_deactivate(*cblk.stats_timer);
  discard_events(cblk, fsm_event_all & ~fsm_event_reset);

  media_link::close();
  if (upper->reset_audio) upper->reset_audio();
}

void reset_and_report(media_cblk& cblk, eZUVO_ZARKO_DATA_EVENT event) {
  reset_chan(cblk);
  notify_data_event(cblk, event);
}

void abort_connection(media_cblk& cblk, eZUVO_ERR status, const char* reason,
                      eZUVO_ZARKO_DATA_EVENT event = ZUVO_ZARKO_DATA_EVENT_LOST) {
  log_media_failure(status, reason);
  notify_data_event(cblk, event);
  reset_chan(cblk);
}

// ---- INIT

void give_up_on_invite(media_cblk& cblk) {
  log_media_failure(ZUVO_ERR_TIMEOUT, "Invite packet not received, aborting session");
  reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_RESET);
  if (upper->teardown) upper->teardown(ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_MEDIA_OPEN_TIMEOUT);
}

void enter_open(media_cblk& cblk) {
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "INIT: media_payload = %d bytes",
                  cblk.concatenation_limit.load());
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "INIT: transition 2 into CONNECTING, zarko data handle: %d",
                  media_pri);
  stop_retries(cblk);
  mgmt_zarko_data_set_media_activation(cblk, true);
  restart_ping_timer(cblk);
  cblk.handle.state = media_state_id::open;
  if (!cblk.is_client) send_invite_ok();
  notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_OPEN);
}

void init_state(media_cblk& cblk, pending_events events) {
  if (events.take(fsm_event_reset)) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "INIT: transition 10 into INIT, zarko data handle: %d",
                    media_pri);
    return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_RESET);
  }
  if (events.take(fsm_event_retry)) {
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_INVITE);
    if (!cblk.is_client) return give_up_on_invite(cblk);
    if (!cblk.handle.invite_timer.count_retry()) {
      return abort_connection(cblk, ZUVO_ERR_TIMEOUT,
                              "Invite packet not acknowledged, aborting session",
                              ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT);
    }
    cblk.handle.invite_timer.back_off();
  }
  if (events.take(fsm_event_peer_reset)) {
    log_media_failure(ZUVO_ERR_FAILURE,
                      "INIT: Peer has reset our Zarko connection.  Aborting session ...");
  }
  if (events.take(fsm_event_answered)) enter_open(cblk);
  if (events.take(fsm_event_ping)) restart_ping_timer(cblk);
  if (const uint32_t rest = events.rest()) {
    ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                      "INIT: RECEIVED UNRECOGNIZED EVENT: 0x%x, zarko data handle: %d!", rest,
                      media_pri);
  }
}

// ---- OPEN

void leave_open(media_cblk& cblk) {
  if (cblk.handle.protocol_version == 1) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "OPEN: transition 4 into INIT, zarko data handle: %d",
                    media_pri);
    return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_RESET);
  }
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                "OPEN: Got EVENT_RESET. Transition into BYE, zarko data handle: %d", media_pri);
  stop_ping_timer(cblk);
  cblk.handle.state = media_state_id::bye;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Sending BYE packet...");
  send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_BYE, cblk.handle.disconnect_cause);
  cblk.handle.invite_timer.start(cblk.link.rto());
}

// A client is active when it is told to be; a host, when it has been told and the client has said
// that it is, in either order.
void on_activate(media_cblk& cblk) {
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "OPEN: transition 2 into OPEN state, zarko data handle: %d",
                  media_pri);
  const bool was_activated = std::exchange(cblk.handle.activated, true);
  if (cblk.is_client || was_activated) notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_ACTIVE);
}

void on_peer_active(media_cblk& cblk) {
  const bool was_activated = std::exchange(cblk.handle.activated, true);
  if (!cblk.is_client && was_activated) {
    notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_ACTIVE);
  } else {
    cblk.handle.invite_timer.stop();
  }
}

void on_deactivate(media_cblk& cblk) {
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "OPEN: transition 3 into OPEN state, zarko data handle: %d",
                  media_pri);
  mgmt_zarko_data_set_media_activation(cblk, false);
  cblk.handle.activated = false;
  notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_DEACTIVATED);
}

void on_peer_bye(media_cblk& cblk) {
  const eZUVO_DISCONNECT_CAUSE cause = cblk.handle.disconnect_cause;
  ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, 0,
                 "OPEN: Received BYE (disconnect cause=0x%X).  Disconnecting the session ...",
                 cause);
  stop_ping_timer(cblk);
  for (int i = 0; i < bye_ok_repeats; ++i) {
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_BYE_OK);
    zuvo_rtos_thread_sleep(bye_ok_interval_ms);
  }
  notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_CLOSED, cause);
  reset_chan(cblk);
}

void open_state(media_cblk& cblk, pending_events events) {
  if (events.take(fsm_event_reset)) return leave_open(cblk);
  if (events.take(fsm_event_activate)) on_activate(cblk);
  if (events.take(fsm_event_peer_active)) on_peer_active(cblk);
  if (events.take(fsm_event_retry)) {
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_PEER_NOTIFY);
    if (!cblk.handle.invite_timer.count_retry()) {
      return abort_connection(cblk, ZUVO_ERR_TIMEOUT,
                              "Peer notify packet not acknowledged, aborting session");
    }
    if (!cblk.handle.activated) cblk.handle.invite_timer.back_off();
  }
  if (events.take(fsm_event_deactivate)) on_deactivate(cblk);
  if (events.take(fsm_event_sleep)) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "OPEN: received sleep notification packet from peer");
  }
  if (events.take(fsm_event_ping_timeout)) {
    return abort_connection(
        cblk, ZUVO_ERR_TIMEOUT,
        "Unable to communicate with peer on Zarko media channels (data manager ping timer expired)");
  }
  if (events.take(fsm_event_peer_reset)) {
    return abort_connection(cblk, ZUVO_ERR_FAILURE,
                            "Peer has reset our Zarko connection.  Aborting session ...");
  }
  if (events.take(fsm_event_bye)) return on_peer_bye(cblk);
  if (events.take(fsm_event_ping)) restart_ping_timer(cblk);
  if (const uint32_t rest = events.rest()) {
    ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                      "OPEN: RECEIVED UNRECOGNIZED EVENT: 0x%x, zarko data handle: %d!", rest,
                      media_pri);
  }
}

// ---- BYE

void bye_state(media_cblk& cblk, pending_events events) {
  if (events.take(fsm_event_bye_ok)) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "BYE: Received BYE_OK. Transition into INIT, zarko data handle: %d", media_pri);
    return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_CLOSED);
  }
  if (events.take(fsm_event_bye))
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_BYE_OK);  // the two crossed
  if (events.take(fsm_event_retry)) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Resending BYE packet...");
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_BYE, cblk.handle.disconnect_cause);
    if (!cblk.handle.invite_timer.count_retry()) {
      log_media_failure(ZUVO_ERR_TIMEOUT, "BYE packet not acknowledged, aborting session");
      return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_RESET);
    }
    cblk.handle.invite_timer.back_off(longest_bye_period_ms);
  }
  if (events.take(fsm_event_ping_timeout)) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "BYE: Waited long enough. Transition into INIT, zarko data handle: %d",
                  media_pri);
    return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_RESET);
  }
  if (events.take(fsm_event_peer_reset)) {
    log_media_failure(ZUVO_ERR_FAILURE,
                      "BYE: Peer has reset our Zarko connection.  Aborting session ...");
    return reset_and_report(cblk, ZUVO_ZARKO_DATA_EVENT_LOST);
  }
  if (events.take(fsm_event_ping)) restart_ping_timer(cblk);
  if (const uint32_t rest = events.rest()) {
    ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                      "BYE: RECEIVED UNRECOGNIZED EVENT: 0x%x, zarko data handle: %d!", rest,
                      media_pri);
  }
}

[[noreturn]] void zuvo_mgmt_zarko_data_thread_entry(media_cblk& cblk) {
  for (;;) {
    const pending_events events{event_take(cblk.handle.event, fsm_event_all)};
    const std::scoped_lock lock{cblk.connection_mutex};
    switch (cblk.handle.state) {
      case media_state_id::init: init_state(cblk, events); break;
      case media_state_id::open: open_state(cblk, events); break;
      case media_state_id::bye: bye_state(cblk, events); break;
    }
  }
}

// In another state the complaint is logged, with the state for its %d.
bool is_open(const media_cblk& cblk, const char* complaint) {
  const media_state_id state = cblk.handle.state;
  if (state == media_state_id::open) return true;
  ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_READY, complaint, static_cast<int>(state));
  return false;
}

}  // namespace

void retry_timer::start(uint32_t first_period_ms) {
  retries = 0;
  period_ms = first_period_ms;
  zuvo_rtos_timer_restart(*timer, first_period_ms);
}

void retry_timer::stop() { zuvo_rtos_timer_deactivate(*timer); }

bool retry_timer::count_retry() { return ++retries < max_retries; }

void retry_timer::back_off(uint32_t longest_period_ms) {
  period_ms = std::min(2 * period_ms, longest_period_ms);
  zuvo_rtos_timer_restart(*timer, period_ms);
}

void mgmt_zarko_data_zuvo_init_fsm(media_cblk& cblk) {
  sZUVO_ZARKO_DATA_HANDLE& handle = cblk.handle;
  const auto mgmt_zarko_data_ping_timer_cback = [&handle] {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Ping timer has expired.");
    zuvo_rtos_event_set(handle.event, fsm_event_ping_timeout);
  };
  const auto mgmt_zarko_data_invite_timer_cback = [&handle] {
    zuvo_rtos_event_set(handle.event, fsm_event_retry);
  };
  handle.session_timeout_ms =
      std::min(env_uint32("zarko.session_timeout"), UINT32_MAX / 1000) * 1000;
  handle.ping_timer = zuvo_rtos_timer_create(
      {"zarko_data_ping_timer", mgmt_zarko_data_ping_timer_cback, handle.session_timeout_ms});
  handle.invite_timer.timer = zuvo_rtos_timer_create(
      {"zarko_data_invite_timer", mgmt_zarko_data_invite_timer_cback, first_retry_period_ms});
  zuvo_rtos_thread_create({.name = "mgmt_zarko_data_thread", .stack_size = 2048, .entry = [&cblk] {
                             zuvo_mgmt_zarko_data_thread_entry(cblk);
                           }});
}

void start_handshake(media_cblk& cblk) {
  cblk.handle.invite_timer.start(cblk.is_client ? first_retry_period_ms : invite_patience_ms);
}

void mgmt_zarko_data_vgmac_cback(void* user, uint32_t event) {
  if (!user) {
    log_media_failure(ZUVO_ERR_NULL_POINTER,
                      "mgmt_zarko_data_vgmac_cback() failed because user=NULL!");
    ZUVO_FATAL();
  }
  if (event != 0) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                   "mgmt_zarko_data_vgmac_cback() unexpected event 0x%X!", event);
    return;
  }
  zuvo_rtos_event_set(static_cast<media_cblk*>(user)->handle.event, fsm_event_peer_reset);
}

// ---- The session manager's calls

void zuvo_mgmt_zarko_data_set_teardown_cback(std::function<void(eZUVO_DISCONNECT_CAUSE)> cback) {
  upper->teardown = std::move(cback);
}

void zuvo_mgmt_zarko_data_set_audio_reset_cback(std::function<void()> cback) {
  upper->reset_audio = std::move(cback);
}

eZUVO_ERR zuvo_mgmt_zarko_data_activate(uint32_t /*pri*/) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  if (!is_open(*cblk, "ERROR: zarko data channel state: %d, cannot activate!")) {
    if (zuvo_vgmac_zarko_sock_is_open()) return ZUVO_ERR_NOT_READY;
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_ABORT,
                   "%s: chan not yet setup yet. Returning ZUVO_ERR_ABORT", __func__);
    return ZUVO_ERR_ABORT;
  }
  zuvo_rtos_timer_activate(*cblk->stats_timer);
  cblk->link.log_limits();
  zuvo_rtos_event_set(cblk->handle.event, fsm_event_activate);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_zarko_data_deactivate(uint32_t pri) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  if (pri != media_pri) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
                   "ERROR: zarko_data_chan_handle: %d >= %d!", pri, media_pri + 1);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!is_open(*cblk, "ERROR: zarko data channel state: %d, cannot deactivate!"))
    return ZUVO_ERR_NOT_READY;
  zuvo_rtos_event_set(cblk->handle.event, fsm_event_deactivate);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_zarko_data_notify_peer(uint32_t /*pri*/) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk ||
      !is_open(*cblk,
               "ERROR: zarko data channel state: %d, cannot notify peer if not already active!"))
    return ZUVO_ERR_NOT_READY;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Notifying peer of activation state");
  // Before the packet, whose answer stops the timer.
  if (cblk->is_client) cblk->handle.invite_timer.start(first_retry_period_ms);
  if (const eZUVO_ERR status = send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_PEER_NOTIFY)) {
    ZUVO_LOG_DETAIL_RC(MGMT_ZARKO_DATA, status, "Failed to notify peer!");
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_zarko_data_reset(uint32_t /*pri*/, eZUVO_DISCONNECT_CAUSE cause) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  cblk->handle.disconnect_cause = cause;
  cblk->log_statistics = false;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                  "zuvo_mgmt_zarko_data_reset: Deactivating statistic updater timer");
  zuvo_rtos_timer_deactivate(*cblk->stats_timer);
  zuvo_rtos_event_set(cblk->handle.event, fsm_event_reset);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
