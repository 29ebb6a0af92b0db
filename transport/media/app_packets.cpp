// The transport's own messages from the peer: keep-alive, reports for bandwidth control, and the
// handshake. They are handled on "vgmac_rx"; what changes the connection's state is only posted to
// the state machine.
#include "runtime/event_log.h"
#include "transport/media/control_block.h"

namespace zarko {
namespace {

constexpr uint32_t ecn_notice_interval_ms = 250;

void post(media_cblk& cblk, media_fsm_event event) {
  zuvo_rtos_event_set(cblk.handle.event, event);
}

void on_peer_notify(media_cblk& cblk, uint32_t ceiling) {
  if (ceiling != 0) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "zarko_app_handler: Ceiling set to %d kbytes/sec in peer_notify message",
                  ceiling);
    cblk.link.on_peer_ceiling(ceiling);
  }
  if (!cblk.handle.peer_activated.exchange(true)) post(cblk, fsm_event_peer_active);
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                  "zarko_app_handler: received peer notification of activation state");
  if (!cblk.is_client) zuvo_mgmt_zarko_data_notify_peer(media_pri);
}

// INVITE at the host, INVITE_OK at the client. Either may come more than once, and by then the
// timer may be another message's.
void on_handshake_answer(media_cblk& cblk) {
  if (!cblk.handle.invite_answered.exchange(true)) {
    cblk.handle.invite_timer.stop();
    post(cblk, fsm_event_answered);
  } else if (!cblk.is_client && cblk.handle.state != media_state_id::init) {
    send_invite_ok();
  }
}

}  // namespace

eZUVO_ERR zarko_app_handler(media_cblk& cblk, uint32_t code, uint32_t argument) {
  switch (code) {
    case ZUVO_ZARKO_DATA_APP_PKT_PING:
      send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_PONG, argument);
      post(cblk, fsm_event_ping);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_PONG: cblk.link.on_pong(argument); break;
    case ZUVO_ZARKO_DATA_APP_PKT_LOSS_REPORT:
      cblk.link.zarko_data_update_bandwidth_on_loss(argument);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_RATE_REPORT:
      cblk.link.zarko_data_update_bandwidth_on_rate_notification(argument);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_SLEEP: notify_data_event(cblk, ZUVO_ZARKO_DATA_EVENT_SLEEP); break;
    case ZUVO_ZARKO_DATA_APP_PKT_PEER_NOTIFY: on_peer_notify(cblk, argument); break;
    case ZUVO_ZARKO_DATA_APP_PKT_INVITE:
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "zarko_app_handler: received peer data manager INVITE packet");
      if (!cblk.is_client) on_handshake_answer(cblk);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_INVITE_OK:
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                    "zarko_app_handler: received peer data manager INVITE_OK packet");
      if (cblk.is_client) on_handshake_answer(cblk);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_BYE:
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "zarko_app_handler: received peer data manager BYE packet");
      cblk.handle.disconnect_cause = eZUVO_DISCONNECT_CAUSE{argument};
      post(cblk, fsm_event_bye);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_BYE_OK:
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "zarko_app_handler: received peer data manager BYE_OK packet");
      post(cblk, fsm_event_bye_ok);
      break;
    case ZUVO_ZARKO_DATA_APP_PKT_NO_ECN_SUPPORT:
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                    "zarko_app_handler: received peer data manager NO_ECN_SUPPORT packet");
      cblk.ecn.allowed = false;
      break;
  }
  return ZUVO_SUCCESS;
}

void send_invite_ok() {
  const eZUVO_ERR status = send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_INVITE_OK);
  ZUVO_LOG(ZUVO_EVENT_CAT_MGMT_ZARKO_DATA,
           status == ZUVO_SUCCESS ? ZUVO_EVENT_LEVEL_DETAIL : ZUVO_EVENT_LEVEL_CRITICAL, status,
           "zarko_app_handler: sending data manager INVITE_OK packet");
}

// ---- Congestion notification needs the packet filter; without it the peer is asked to stop.

bool ecn_state::is_notice_due() {
  const uint32_t now = media_clock_ms();
  if (now - last_notice_time_ms <= ecn_notice_interval_ms) return false;
  last_notice_time_ms = now;
  return true;
}

void ecn_state::reset() {
  allowed = true;
  last_notice_time_ms = media_clock_ms() - ecn_notice_interval_ms;
}

eZUVO_ERR send_no_ecn_support() {
  const eZUVO_ERR status = send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_NO_ECN_SUPPORT);
  return status == ZUVO_SUCCESS
             ? status
             : log_media_failure(status, "Failed to send NO_ECN_SUPPORT packet!");
}

// The packet filter calls this, on a thread of its own, naming the session by its SPI.
eZUVO_ERR disable_L3_ECN(void* user, uint32_t spi) {
  auto* cblk = static_cast<media_cblk*>(user);
  if (!cblk || cblk->handle.keys.sending_aes_256_spi() != spi) return ZUVO_ERR_FAILURE;
  if (!cblk->transport_hdr_enabled || !cblk->ecn.is_notice_due()) return ZUVO_SUCCESS;
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                "disable_L3_ECN: Sending a NO_ECN_SUPPORT pkt to disable L3 ECN support.");
  cblk->ecn.allowed = false;
  return send_no_ecn_support();
}

}  // namespace zarko
