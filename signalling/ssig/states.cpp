// The state machine of a signalling channel, one function for each state. The client's road:
//
//   SECURE_CHANNEL -> MIREL_NEGOTIATE -> INVITE -> OPEN -> BYE or NEGOTIATED -> RESET_CHANNEL
//
// A legacy peer skips MIREL_NEGOTIATE, and a host starts there. OPEN is reported at once; every
// other outcome is noted, and reported when the secure channel is gone. A state ignores the events
// that it does not name.
#include "runtime/rtos.h"
#include "signalling/ssig/channel.h"

namespace zarko::ssig {
namespace {

constexpr uint32_t retry_pause_ms = 200;

// A reset before there is a session to say BYE in.
void abandon(channel& chan) {
  // Clearing the flag gives up a retry that may be under way; the RESET noted next replaces the
  // OPEN_TIMEOUT that a lost negotiation left behind.
  chan.retrying = false;
  chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_RESET;
  close_and_tear_down(chan);
}

void time_out(channel& chan) {
  log_timeout(chan);
  chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT;
  close_and_tear_down(chan);
}

// Starts our side of the BYE handshake. The outcome is only noted here: it is delivered after the
// peer's BYE_OK, the loss of the secure channel, another reset or the BYE timer has brought the
// teardown about. The cause goes to the peer and is not copied into the outcome.
void say_bye(channel& chan, const char* function, eZUVO_DISCONNECT_CAUSE cause,
             eZUVO_MGMT_SSIG_EVENT outcome) {
  stop_timer(chan.ping_pong_timer);
  restart_timer(chan.bye_timer, bye_seconds);
  chan.outcome.events = outcome;
  log_cause(function, "Sending to", cause);
  mgmt_ssig_format_send_apdu_bye(chan, cause);
  chan.state = BYE;
}

// Empty when the APDU holds no readable cause. Both callers then return without a BYE_OK and
// without changing state, so the peer's BYE stays unanswered.
std::optional<eZUVO_DISCONNECT_CAUSE> read_bye(const sZUVO_SSIG_APDU& apdu, const char* function) {
  ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): Number of bytes in received BYE APDU: %zu", function,
                  apdu.size());
  const auto cause = mgmt_ssig_zuvo_apdu_get_bye(apdu);
  if (!cause) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, "(%s): BYE APDU could not be parsed!", function);
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(%s): BYE handshake is incomplete and will timeout shortly!", function);
  }
  return cause;
}

// ---- INIT: in use only while an opening or a retry is on its way

void init_state(channel& chan, const message& event) {
  // A lost negotiation with retries left parks the channel in INIT with this flag set, so that a
  // reset can still call the retry off here. Without the flag a reset is only logged, like any
  // other event.
  if (event.event == EVENT_RESET && chan.retrying) return abandon(chan);
  ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_ssig_execute_chan_fsm): INIT: SSIG is in INIT state (PRI: %d)",
                  chan.pri);
}

// ---- SECURE_CHANNEL

void greet_server(channel& chan, const char* function) {
  const int type = static_cast<int>(chan.peer_cert_type);
  // Only a legacy peer gets the INVITE, and with it the INVITE state, directly. The two accepted
  // newer kinds of certificate lead to a hello first, and every other status, unknown included, to
  // a reject; for these this function does not set the state itself.
  switch (chan.peer_cert_type) {
    case cert_status::legacy:
      mgmt_ssig_format_send_apdu_invite(chan);
      chan.state = INVITE;
      break;
    case cert_status::session_bound:
    case cert_status::trusted_ca:
      ZUVO_LOG_INFO(MGMT_SSIG, "%s: peer_cert_type = %d; sending ZARKO_HELLO to other endpoint",
                    function, type);
      mgmt_ssig_format_send_zarko_hello(chan);
      break;
    default:
      ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                     "%s: peer_cert_type = %d; sending ZARKO_REJECT to other endpoint", function,
                     type);
      mgmt_ssig_format_send_zarko_reject(chan);
  }
}

void mgmt_ssig_fsm_secure_channel_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_SCHAN_OPEN:
      SSIG_DETAIL("SECURE_CHANNEL: transition 3 into INVITE (PRI: %d)", chan.pri);
      chan.peer_cert_type = event.schan.cert_type;
      return greet_server(chan, __func__);
    case EVENT_INVITE_TIMER:
      ZUVO_LOG_DETAIL(MGMT_SSIG,
                      "(%s) -- SECURE_CHANNEL: transition 15 into RESET_CHANNEL (PRI: %d)",
                      __func__, chan.pri);
      return time_out(chan);
    case EVENT_RESET:
      ZUVO_LOG_DETAIL(MGMT_SSIG,
                      "(%s) -- SECURE_CHANNEL: transition 19 into RESET_CHANNEL (PRI: %d)",
                      __func__, chan.pri);
      return abandon(chan);
    default: return;
  }
}

// ---- MIREL_NEGOTIATE and INVITE

void mgmt_ssig_fsm_waiting_but_didnt_receive(channel& chan, const message& event) {
  const bool negotiating = chan.state == MIREL_NEGOTIATE;
  const char* state = negotiating ? "MIREL_NEGOTIATE" : "INVITE";
  switch (event.event) {
    case EVENT_RESET:
      // No INVITE is outstanding yet, so there is nothing to wait for.
      if (negotiating) return abandon(chan);
      SSIG_DETAIL("%s: transition 22 into INVITE (PRI: %d)", state, chan.pri);
      SSIG_DETAIL(
          "Defering reset request until INVITE handshake is complete (BYE disconnect reason cause: 0x%x)",
          event.cause);
      // Held back with its cause while the INVITE is unanswered; a later reset in this state
      // replaces the cause.
      chan.pending_reset = event.cause;
      return;
    case EVENT_SCHAN_LOST:
      SSIG_DETAIL("%s: transition 20 into RESET_CHANNEL (schan_handle: 0x%08x)", state,
                  chan.schan_handle);
      // The && spares the count in INVITE: only a loss while negotiating uses up a retry. With
      // retries_left at 1, the first loss leaves 0 and retries, the second leaves -1 and the
      // opening is over.
      chan.retrying = negotiating && --chan.retries_left >= 0;
      if (chan.retrying) SSIG_DETAIL("retrying enabled, retries left = %d", chan.retries_left);
      // A host that is about to retry logs no timeout; a client logs one for each loss, even when
      // it retries.
      if (!chan.retrying || chan.mode == channel_mode::client) log_timeout(chan);
      chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT;
      tear_down_after_loss(chan);
      if (chan.retrying) chan.state = INIT;
      return;
    case EVENT_INVITE_TIMER:
      SSIG_DETAIL("%s: transition 29 into RESET_CHANNEL (schan_handle: 0x%08x)", state,
                  chan.schan_handle);
      return time_out(chan);
    default: return;
  }
}

void mgmt_ssig_fsm_mirel_negotiate_state(channel& chan, const message& event) {
  if (event.event == EVENT_SCHAN_RX_DATA) return mgmt_ssig_handle_rx_xml(chan);
  mgmt_ssig_fsm_waiting_but_didnt_receive(chan, event);
}

void mgmt_ssig_invite_handle_rx_apdu(channel& chan) {
  if (const auto apdu = mgmt_ssig_receive_apdu(chan, __func__)) handle_invite_apdu(chan, *apdu);
}

void mgmt_ssig_fsm_invite_state(channel& chan, const message& event) {
  if (event.event == EVENT_SCHAN_RX_DATA) return mgmt_ssig_invite_handle_rx_apdu(chan);
  mgmt_ssig_fsm_waiting_but_didnt_receive(chan, event);
}

// ---- DECLINE

void mgmt_ssig_decline_handle_rx_apdu(channel& chan) {
  const auto apdu = mgmt_ssig_receive_apdu(chan, __func__);
  // Other APDUs are read and dropped: in DECLINE only an ACK moves the handshake on, and the
  // INVITE timer ends the wait if none comes.
  if (apdu && apdu->type == ZUVO_SSIG_APDU_ACK) mgmt_ssig_decline_handle_rx_apdu_ack(chan, *apdu);
}

void mgmt_ssig_fsm_decline_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_SCHAN_RX_DATA: return mgmt_ssig_decline_handle_rx_apdu(chan);
    case EVENT_RESET: return abandon(chan);
    case EVENT_SCHAN_LOST:
      SSIG_DETAIL("DECLINE: transition 13 into RESET_CHANNEL (PRI: %d)", chan.pri);
      return tear_down_after_loss(chan);
    case EVENT_INVITE_TIMER:
      SSIG_DETAIL("DECLINE: transition 28 into RESET CHANNEL (schan handle: 0x%08x)",
                  chan.schan_handle);
      // For a client the silence counts as a failed opening, so time_out() notes OPEN_TIMEOUT. A
      // host logs the timeout too, but keeps the outcome it already holds.
      if (chan.mode == channel_mode::client) return time_out(chan);
      log_timeout(chan);
      close_and_tear_down(chan);
      return;
    default: return;
  }
}

// ---- OPEN

void mgmt_ssig_open_handle_ping_pong_timer_expiry(channel& chan) {
  if (!std::exchange(chan.ping_outstanding, true)) {
    restart_timer(chan.ping_pong_timer, pong_wait_seconds);
    return mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_PING);
  }
  SSIG_DETAIL("Timeout waiting for pong response from peer!");
  SSIG_DETAIL("OPEN: transition 24 to BYE (PRI: %d)", chan.pri);
  log_session_message(chan, MSG_SESSION_LOST);
  say_bye(chan, __func__, ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_KEEPALIVE_FAILURE,
          ZUVO_MGMT_SSIG_EVENT_LOST);
}

void mgmt_ssig_open_handle_rx_apdu_bye(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  SSIG_DETAIL("Received BYE APDU from: %s, PRI: %d", peer_address(chan).c_str(), chan.pri);
  const auto cause = read_bye(apdu, __func__);
  if (!cause) return;
  log_session_message(chan, MSG_CLOSED_REMOTELY);
  log_cause(__func__, "Received from", *cause);

  stop_timer(chan.ping_pong_timer);
  // This end has no BYE_OK to wait for: normally the peer closes the secure channel on getting
  // ours, which arrives as EVENT_SCHAN_LOST. The timer acts when that does not happen.
  restart_timer(chan.bye_timer, bye_seconds);
  chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_CLOSED;
  chan.outcome.cause = *cause;
  mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_BYE_OK);

  // Both conditions are needed. With the same cause, a channel that does not close TLS after
  // negotiation takes the ordinary road through BYE and ends with CLOSED.
  if (*cause == ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_NEGOTIATION_COMPLETE &&
      closes_tls_when_negotiated(chan)) {
    SSIG_DETAIL("OPEN: transition into NEGOTIATED (PRI: %d)", chan.pri);
    chan.state = NEGOTIATED;
  } else {
    SSIG_DETAIL("OPEN: transition 12 into BYE (PRI: %d)", chan.pri);
    chan.state = BYE;
  }
}

void mgmt_ssig_open_handle_rx_apdu(channel& chan) {
  const auto apdu = mgmt_ssig_receive_apdu(chan, __func__);
  if (!apdu) return;
  switch (apdu->type) {
    case ZUVO_SSIG_APDU_BYE: return mgmt_ssig_open_handle_rx_apdu_bye(chan, *apdu);
    case ZUVO_SSIG_APDU_PING: return mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_PONG);
    case ZUVO_SSIG_APDU_PONG:
      chan.ping_outstanding = false;
      return restart_timer(chan.ping_pong_timer, ping_interval_seconds);
    default: return;
  }
}

void mgmt_ssig_fsm_open_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_SCHAN_RX_DATA: return mgmt_ssig_open_handle_rx_apdu(chan);
    case EVENT_PING_PONG_TIMER: return mgmt_ssig_open_handle_ping_pong_timer_expiry(chan);
    case EVENT_RESET:
      SSIG_DETAIL("OPEN: transition 11 into BYE (PRI: %d)", chan.pri);
      log_session_message(chan, MSG_CLOSED_LOCALLY);
      return say_bye(chan, __func__, event.cause, ZUVO_MGMT_SSIG_EVENT_RESET);
    case EVENT_SCHAN_LOST:
      SSIG_INFO("OPEN: SSIG received EVENT_SCHAN_LOST (PRI: %d)", chan.pri);
      SSIG_DETAIL("OPEN: transition 21 into RESET_CHANNEL (PRI: %d)", chan.pri);
      chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_LOST;
      return tear_down_after_loss(chan);
    default: return;
  }
}

// ---- BYE

void mgmt_ssig_bye_handle_rx_apdu_bye_ok(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  SSIG_DETAIL("Received BYE_OK APDU from: %s, PRI: %d", peer_address(chan).c_str(), chan.pri);
  SSIG_DETAIL("Number of bytes in received BYE_OK APDU: %zu", apdu.size());
  SSIG_DETAIL("BYE: transition 17 into RESET CHANNEL (PRI: %d)", chan.pri);
  close_and_tear_down(chan);
}

// The two ends said BYE at the same time.
void mgmt_ssig_bye_handle_rx_apdu_bye(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  SSIG_DETAIL("BYE: transition 32 into BYE (PRI: %d)", chan.pri);
  const auto cause = read_bye(apdu, __func__);
  if (!cause) return;
  log_cause(__func__, "Received from", *cause);
  // Our own BYE may still be unanswered, so the state, the timer and the noted outcome stay as
  // they are: if we said BYE for a reset, RESET is what gets reported, and the peer's cause is
  // only logged.
  mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_BYE_OK);
}

void mgmt_ssig_bye_handle_rx_apdu(channel& chan) {
  const auto apdu = mgmt_ssig_receive_apdu(chan, __func__);
  if (!apdu) return;
  if (apdu->type == ZUVO_SSIG_APDU_BYE_OK) mgmt_ssig_bye_handle_rx_apdu_bye_ok(chan, *apdu);
  if (apdu->type == ZUVO_SSIG_APDU_BYE) mgmt_ssig_bye_handle_rx_apdu_bye(chan, *apdu);
}

void mgmt_ssig_fsm_bye_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_SCHAN_RX_DATA: return mgmt_ssig_bye_handle_rx_apdu(chan);
    case EVENT_BYE_TIMER:
      SSIG_DETAIL("BYE: transition 23 into RESET_CHANNEL (PRI: %d)", chan.pri);
      close_and_tear_down(chan);
      return;
    case EVENT_SCHAN_LOST:
      SSIG_DETAIL("BYE: transition 18 into RESET_CHANNEL (PRI: %d)", chan.pri);
      return tear_down_after_loss(chan);
    case EVENT_RESET:
      SSIG_DETAIL("BYE: transition 33 into RESET_CHANNEL (PRI: %d)", chan.pri);
      // A reset during the handshake cuts it short: the channel closes without waiting for BYE_OK.
      // The outcome noted earlier is kept, and the cause of this second reset is not used.
      close_and_tear_down(chan);
      return;
    default: return;
  }
}

// ---- NEGOTIATED: the TLS channel closes, and the session goes on without it

void mgmt_ssig_negotiated_handle_rx_apdu(channel& chan) {
  const auto apdu = mgmt_ssig_receive_apdu(chan, nullptr);
  if (!apdu || apdu->type != ZUVO_SSIG_APDU_BYE_OK) return;
  ZUVO_LOG_DETAIL(MGMT_SSIG, "NEGOTIATED: Received BYE_OK, resetting channel");
  mgmt_ssig_reset_secure_channel(chan);
}

void mgmt_ssig_fsm_negotiated_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_SCHAN_RX_DATA: return mgmt_ssig_negotiated_handle_rx_apdu(chan);
    case EVENT_BYE_TIMER:
      ZUVO_LOG_DETAIL(MGMT_SSIG, "NEGOTIATED: BYE timer expired, resetting channel");
      mgmt_ssig_reset_secure_channel(chan);
      return;
    case EVENT_SCHAN_LOST:
      SSIG_DETAIL("NEGOTIATED: transition 34 into NEGOTIATED (PRI: %d)", chan.pri);
      // The secure channel is already gone, so the timer that would reset it is stopped. The
      // channel stays in NEGOTIATED until a reset arrives.
      return stop_timer(chan.bye_timer);
    case EVENT_RESET:
      SSIG_DETAIL("NEGOTIATED: transition 36 into RESET_CHANNEL (PRI: %d)", chan.pri);
      // When the peer's BYE led here, the outcome still holds CLOSED and the peer's cause. Both
      // are replaced, since it is now this end that ends the session.
      chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_RESET;
      chan.outcome.cause = event.cause;
      if (close_and_tear_down(chan)) return;
      SSIG_DETAIL("Secure channel may have been closed.  Queuing TEARDOWN_DONE event (PRI: %d)",
                  chan.pri);
      return;
    default: return;
  }
}

// ---- RESET_CHANNEL and REOPEN

void finish_teardown(channel& chan) {
  // Copied out first, because the channel is cleared before the callback runs. The callback comes
  // last so that it finds the channel and its PRI free and can open a new session on them.
  const notification outcome = chan.outcome;
  const uint32_t pri = chan.pri;
  clear_channel(chan);
  outcome.callback(pri, outcome.argument, outcome.events, outcome.cause);
}

void mgmt_ssig_fsm_reset_channel_state(channel& chan, const message& event) {
  switch (event.event) {
    case EVENT_TEARDOWN_DONE:
      SSIG_DETAIL("RESET_CHANNEL: transition 16 (EVENT_TEARDOWN_DONE) (schan handle: 0x%08x)",
                  chan.schan_handle);
      return finish_teardown(chan);
    case EVENT_RESET:
      // A reset during the teardown calls off a planned retry, and RESET replaces the outcome
      // noted for the lost attempt. With no retry planned the outcome stands: a channel that was
      // LOST and is reset at this point still reports LOST.
      if (std::exchange(chan.retrying, false)) chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_RESET;
      [[fallthrough]];
    case EVENT_SCHAN_RESET:
      SSIG_DETAIL("RESET_CHANNEL: transition 25 into RESET_CHANNEL (schan handle: 0x%08x)",
                  chan.schan_handle);
      return queue_teardown_done(chan);
    case EVENT_SCHAN_LOST:
      SSIG_DETAIL("RESET_CHANNEL: transition 31 into RESET_CHANNEL (schan handle: 0x%08x)",
                  chan.schan_handle);
      return queue_teardown_done(chan);
    default: return;
  }
}

// Takes no event: whichever event reaches a channel in REOPEN sets the reopening off. A host goes
// back to INIT, while a client restarts the secure channel and posts its own open again.
void mgmt_ssig_fsm_reopen_state(channel& chan) {
  if (chan.mode == channel_mode::server) {
    SSIG_DETAIL("REOPEN state for server");
    chan.state = INIT;
    return;
  }
  SSIG_DETAIL("REOPEN state for client");
  zuvo_mgmt_schan_initiate_restart(chan.schan_handle);
  chan.state = SECURE_CHANNEL;
  SSIG_DETAIL("retrying temporarily disabled");
  chan.retrying = false;
  // Blocks the calling thread, which handles no other event during these 200 ms.
  zuvo_rtos_thread_sleep(retry_pause_ms);
  post({EVENT_CLIENT_OPEN, &chan});
}

}  // namespace

// Dispatches on the state as it stands when the event is taken up; a transition made by a handler
// shows with the next event. The switch has no default, so a compiler that checks enum switches
// can point out a state added without a handler.
void mgmt_ssig_execute_chan_fsm(channel& chan, const message& event) {
  switch (chan.state) {
    case INIT: return init_state(chan, event);
    case SECURE_CHANNEL: return mgmt_ssig_fsm_secure_channel_state(chan, event);
    case MIREL_NEGOTIATE: return mgmt_ssig_fsm_mirel_negotiate_state(chan, event);
    case INVITE: return mgmt_ssig_fsm_invite_state(chan, event);
    case DECLINE: return mgmt_ssig_fsm_decline_state(chan, event);
    case OPEN: return mgmt_ssig_fsm_open_state(chan, event);
    case BYE: return mgmt_ssig_fsm_bye_state(chan, event);
    case NEGOTIATED: return mgmt_ssig_fsm_negotiated_state(chan, event);
    case RESET_CHANNEL: return mgmt_ssig_fsm_reset_channel_state(chan, event);
    case REOPEN: return mgmt_ssig_fsm_reopen_state(chan);
  }
}

}  // namespace zarko::ssig
