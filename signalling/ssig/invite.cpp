// The INVITE handshake, in both roles:
//
//   client: INVITE (offer) ->    <- host: INVITE_OK (answer) or NOT_ACCEPTABLE    client: ACK ->
//
// An APDU that is wrong or out of place is dropped; the invite timer ends a handshake that never
// completes.
#include "pri/pri.h"
#include "signalling/ssig/channel.h"
#include "signalling/zsdp/zsdp.h"

namespace zarko::ssig {
namespace {

void log_incomplete(const char* function, const std::string& reason) {
  ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, "(%s): %s!", function, reason.c_str());
  ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                 "(%s): INVITE handshake is incomplete and will timeout shortly!", function);
}

// Whether this end's role is the one that receives such an APDU.
bool is_for(channel_mode receiver, const channel& chan, const sZUVO_SSIG_APDU& apdu,
            const char* function) {
  if (chan.mode == receiver) return true;
  log_incomplete(function,
                 std::string{"Received "} + names_of(apdu.type).title +
                     " APDU when chan->mode: " + std::to_string(static_cast<int>(chan.mode)));
  return false;
}

bool queue_pending_reset(channel& chan, const char* function) {
  const auto cause = std::exchange(chan.pending_reset, std::nullopt);
  if (!cause) return false;
  ZUVO_LOG_DETAIL(MGMT_SSIG,
                  "(%s): Servicing pending reset request (BYE disconnect reason cause: 0x%x)",
                  function, *cause);
  post({.event = EVENT_RESET, .pri = chan.pri, .cause = *cause});
  return true;
}

// False when a reset was waiting for this moment: then the user never hears of the opening.
bool enter_open(channel& chan, const char* function) {
  stop_timer(chan.invite_timer);
  if (!closes_tls_when_negotiated(chan)) restart_timer(chan.ping_pong_timer, ping_interval_seconds);
  chan.state = OPEN;
  if (queue_pending_reset(chan, function)) return false;
  log_session_message(chan, MSG_SESSION_ESTABLISHED);
  chan.outcome.callback(chan.pri, chan.outcome.argument, ZUVO_MGMT_SSIG_EVENT_OPEN,
                        ZUVO_DISCONNECT_CAUSE_NONE);
  return true;
}

void enter_decline(channel& chan, eZUVO_SSIG_APDU_TYPE reply, const char* function) {
  chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID;
  mgmt_ssig_format_send_apdu(chan, reply);
  chan.state = DECLINE;
  queue_pending_reset(chan, function);
}

// ---- Client

void mgmt_ssig_invite_handle_rx_apdu_invite_ok(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  if (!is_for(channel_mode::client, chan, apdu, __func__)) return;
  SSIG_DETAIL("Number of bytes in received INVITE_OK APDU: %zu", apdu.size());
  SSIG_DETAIL("Received INVITE_OK APDU from peer - parsing");
  if (zuvo_zsdp_parse_answer(chan.pri, apdu.body) != ZUVO_SUCCESS) {
    return log_incomplete(__func__, "ZSDP answer in INVITE_OK APDU could not be parsed");
  }
  SSIG_DETAIL("Received INVITE_OK APDU from: %s", peer_address(chan).c_str());
  SSIG_DETAIL("INVITE: transition 7 into OPEN (PRI: %d)", chan.pri);
  mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_ACK);
  if (!enter_open(chan, __func__) || !closes_tls_when_negotiated(chan)) return;

  constexpr auto cause = ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_NEGOTIATION_COMPLETE;
  restart_timer(chan.bye_timer, bye_seconds);
  log_cause(__func__, "Sending to", cause);
  SSIG_DETAIL("INVITE: transition into NEGOTIATED (PRI: %d)", chan.pri);
  chan.state = NEGOTIATED;
  mgmt_ssig_format_send_apdu_bye(chan, cause);
}

void mgmt_ssig_invite_handle_rx_apdu_not_acceptable(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  if (!is_for(channel_mode::client, chan, apdu, __func__)) return;
  SSIG_DETAIL("Received NOT_ACCEPTABLE APDU from: %s", peer_address(chan).c_str());
  SSIG_DETAIL("Number of bytes in received NOT_ACCEPTABLE APDU: %zu", apdu.size());
  SSIG_DETAIL("INVITE: transition 4 into DECLINE (NOT_ACCEPTABLE) (PRI: %d)", chan.pri);
  const std::string tag = masked_for_log(zuvo_pri_ctxt_get(chan.pri)->connection_tag);
  log_user_message(MSG_PEER_FAILED_TO_ALLOCATE, tag.c_str());
  enter_decline(chan, ZUVO_SSIG_APDU_ACK, __func__);
}

// ---- Host

void store_client_addresses(const channel& chan) {
  const auto ctxt = zuvo_pri_ctxt_get(chan.pri);
  ctxt->peer_nat_address = chan.endpoints.peer_address;
  ctxt->local_address = chan.endpoints.local_address;
  log_user_message(MSG_CLIENT_NAT_ADDRESS, ctxt->peer_nat_address.c_str());
  log_user_message(MSG_LOCAL_ADDRESS, ctxt->local_address.c_str());
}

void mgmt_ssig_invite_handle_rx_apdu_invite(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  if (!is_for(channel_mode::server, chan, apdu, __func__)) return;
  SSIG_DETAIL("Number of bytes in received INVITE APDU: %zu", apdu.size());
  std::string tag;
  if (zuvo_zsdp_parse_connection_tag(apdu.body, tag) != ZUVO_SUCCESS) {
    return log_incomplete(__func__, "Connection tag from ZSDP offer not available");
  }
  SSIG_DETAIL("Peer specified session tag");

  uint32_t pri = 0;
  if (zuvo_pri_server_allocate(tag, pri) != ZUVO_SUCCESS) {
    SSIG_DETAIL("INVITE: transition 5 into DECLINE");
    log_user_message(MSG_PRI_ALLOCATION_FAILURE, masked_for_log(tag).c_str());
    return enter_decline(chan, ZUVO_SSIG_APDU_NOT_ACCEPTABLE, __func__);
  }
  assign_pri(chan, pri);

  SSIG_DETAIL("Received INVITE APDU from peer - parsing");
  if (zuvo_zsdp_parse_offer(chan.pri, apdu.body) != ZUVO_SUCCESS) {
    return log_incomplete(__func__, "ZSDP offer in INVITE APDU could not be parsed");
  }
  log_session_message(chan, MSG_RECEIVED_INVITE);
  SSIG_DETAIL("Server signaling channel PRI: %d has schan_handle: 0x%08x", chan.pri,
              chan.schan_handle);
  store_client_addresses(chan);

  zuvo_zsdp_negotiate(chan.pri);
  SSIG_DETAIL("INVITE: transition 8 into INVITE (PRI: %d)", chan.pri);
  mgmt_ssig_format_send_apdu_invite_ok(chan);
  chan.invite_ok_sent = true;
}

void mgmt_ssig_invite_handle_rx_apdu_ack(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  if (!is_for(channel_mode::server, chan, apdu, __func__)) return;
  if (!chan.invite_ok_sent) return log_incomplete(__func__, "Received ACK APDU before INVITE");
  SSIG_DETAIL("Received INVITE ACK APDU from: %s, PRI: %d", peer_address(chan).c_str(), chan.pri);
  SSIG_DETAIL("Number of bytes in received ACK APDU: %zu", apdu.size());
  SSIG_DETAIL("INVITE: transition 10 into OPEN (PRI: %d)", chan.pri);
  enter_open(chan, __func__);
}

}  // namespace

void handle_invite_apdu(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  switch (apdu.type) {
    case ZUVO_SSIG_APDU_INVITE: return mgmt_ssig_invite_handle_rx_apdu_invite(chan, apdu);
    case ZUVO_SSIG_APDU_INVITE_OK: return mgmt_ssig_invite_handle_rx_apdu_invite_ok(chan, apdu);
    case ZUVO_SSIG_APDU_NOT_ACCEPTABLE:
      return mgmt_ssig_invite_handle_rx_apdu_not_acceptable(chan, apdu);
    case ZUVO_SSIG_APDU_ACK: return mgmt_ssig_invite_handle_rx_apdu_ack(chan, apdu);
    default: return;
  }
}

void mgmt_ssig_decline_handle_rx_apdu_ack(channel& chan, const sZUVO_SSIG_APDU& apdu) {
  if (!is_for(channel_mode::server, chan, apdu, __func__)) return;
  SSIG_DETAIL("Received ACK APDU (schan handle: 0x%08x)", chan.schan_handle);
  ZUVO_LOG_DETAIL(MGMT_SSIG, "Number of bytes in received ACK APDU: %zu", apdu.size());
  SSIG_DETAIL("DECLINE: transition 14 into RESET CHANNEL (schan handle: 0x%08x)",
              chan.schan_handle);
  close_and_tear_down(chan);
}

}  // namespace zarko::ssig
