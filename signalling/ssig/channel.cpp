// The steps of the signalling state machine: its log messages, timers, sending and receiving.
#include "signalling/ssig/channel.h"

#include "config/env.h"
#include "pri/pri.h"
#include "runtime/fatal.h"
#include "signalling/zsdp/zsdp.h"

namespace zarko::ssig {
namespace {

// In the order of user_message.
constexpr const char* user_messages[] = {
    "Incoming session with: %s",
    "Initiating session with: (%s)",
    "Session timeout (%s)!",
    "Session timeout!",
    "Session PRI allocation failure, tag: %s!",
    "Peer failed to allocate PRI, tag: %s!",
    "Session closed locally (%s, %02X-%02X-%02X-%02X-%02X-%02X, PRI: %d)",
    "Session closed remotely by peer (%s, %02X-%02X-%02X-%02X-%02X-%02X, PRI: %d)",
    "Session closure reason cause (%s)",
    "Request to reset session (PRI: %d)",
    "Session lost (%s, %02X-%02X-%02X-%02X-%02X-%02X, PRI: %d)!",
    "Session established successfully (%s, %02X-%02X-%02X-%02X-%02X-%02X, PRI: %d)",
    "Received session INVITE (%s, %02X-%02X-%02X-%02X-%02X-%02X, PRI: %d)",
    "Client NATd address (%s)",
    "Local IP address (%s)",
};

void enter_reset_channel(channel& chan) {
  stop_timer(chan.invite_timer);
  stop_timer(chan.ping_pong_timer);
  stop_timer(chan.bye_timer);
  chan.state = RESET_CHANNEL;
}

void send_apdu(const channel& chan, eZUVO_SSIG_APDU_TYPE type, byte_view apdu) {
  const std::string sender = std::string{"mgmt_ssig_format_send_apdu_"} + names_of(type).suffix;
  if (type == ZUVO_SSIG_APDU_PING) ZUVO_LOG_DETAIL(MGMT_SSIG, "Ping!!!");
  if (send_message(chan, apdu, sender.c_str()) && type < ZUVO_SSIG_APDU_PING) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): Sending %s APDU to peer", sender.c_str(),
                    names_of(type).title);
  }
}

zsdp_connection own_description(const channel& chan) {
  zsdp_connection self{.ip_address = chan.endpoints.local_address, .pri = chan.pri};
  ZUVO_ASSERT(zuvo_mgmt_env_get_enet_addr_by_name("zarko.mac_addr", self.mac) == ZUVO_SUCCESS);
  return self;
}

}  // namespace

void register_user_messages() {
  for (uint32_t language = 0; language < event_language_count; ++language) {
    zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_MGMT_SSIG, language, user_messages);
  }
}

void log_session_message(const channel& chan, user_message id) {
  const auto ctxt = zuvo_pri_ctxt_get(chan.pri);
  const auto& mac = ctxt->peer_mac;
  log_user_message(id, ctxt->peer_address.c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                   ctxt->peer_pri);
}

void log_timeout(const channel& chan) {
  if (chan.mode == channel_mode::client) {
    log_user_message(MSG_TIMEOUT_WITH_PEER, peer_address(chan).c_str());
  } else {
    log_user_message(MSG_TIMEOUT);
  }
}

void log_cause(const char* function, const char* direction, eZUVO_DISCONNECT_CAUSE cause) {
  ZUVO_LOG_INFO(MGMT_SSIG, "(%s): %s peer: BYE disconnect reason cause (0x%x)", function, direction,
                cause);
  log_user_message(MSG_CLOSURE_CAUSE, disconnect_cause_name(cause));
}

std::string peer_address(const channel& chan) { return zuvo_pri_ctxt_get(chan.pri)->peer_address; }

bool closes_tls_when_negotiated(const channel& chan) {
  return negotiated_capabilities(chan.pri).zarko_data_interop_ctxt.has_zarko_data_2();
}

void restart_timer(vtimer_ptr& timer, uint32_t seconds) {
  vtimer_restart(*timer, zuvo_vtimer_time_to_ticks({seconds, 0}));
}

void stop_timer(vtimer_ptr& timer) { zuvo_vtimer_deactivate(*timer); }

void queue_teardown_done(channel& chan) { post({EVENT_TEARDOWN_DONE, &chan}); }

bool mgmt_ssig_reset_secure_channel(const channel& chan) {
  if (zuvo_mgmt_schan_reset(chan.schan_handle) == ZUVO_SUCCESS) return true;
  SSIG_DETAIL("zuvo_mgmt_schan_reset called when channel is in invalid state, (PRI: %d)", chan.pri);
  return false;
}

bool close_and_tear_down(channel& chan) {
  enter_reset_channel(chan);
  if (mgmt_ssig_reset_secure_channel(chan)) return true;
  queue_teardown_done(chan);  // its closing event may have come and gone
  return false;
}

void tear_down_after_loss(channel& chan) {
  enter_reset_channel(chan);
  queue_teardown_done(chan);
}

bool send_message(const channel& chan, byte_view bytes, const char* sender) {
  const eZUVO_ERR status = zuvo_mgmt_schan_send(chan.schan_handle, bytes);
  if (status == ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): Failed zuvo_mgmt_schan_send due to secure channel closure",
                    sender);
  } else if (status != ZUVO_SUCCESS) {
    // A peer that floods us can take every block.
    ZUVO_LOG_ERROR(MGMT_SSIG, status, "(%s): Failed zuvo_mgmt_schan_send", sender);
  }
  return status == ZUVO_SUCCESS;
}

void mgmt_ssig_format_send_apdu(const channel& chan, eZUVO_SSIG_APDU_TYPE type) {
  send_apdu(chan, type, mgmt_ssig_zuvo_apdu_set(type));
}

void mgmt_ssig_format_send_apdu_invite(const channel& chan) {
  const auto offer = zuvo_zsdp_create_offer(chan.pri, own_description(chan));
  send_apdu(chan, ZUVO_SSIG_APDU_INVITE, mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_INVITE, offer));
}

void mgmt_ssig_format_send_apdu_invite_ok(const channel& chan) {
  const auto answer = zuvo_zsdp_create_answer(chan.pri, own_description(chan));
  send_apdu(chan, ZUVO_SSIG_APDU_INVITE_OK,
            mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_INVITE_OK, answer));
}

void mgmt_ssig_format_send_apdu_bye(const channel& chan, eZUVO_DISCONNECT_CAUSE cause) {
  send_apdu(chan, ZUVO_SSIG_APDU_BYE, mgmt_ssig_zuvo_apdu_set_bye(cause));
}

eZUVO_ERR receive_message(channel& chan, byte_view& bytes) {
  scdat_received received;
  if (const eZUVO_ERR status = zuvo_mgmt_schan_receive(chan.schan_handle, chan.buffer, received)) {
    return status;
  }
  if (received.left == 0) {
    bytes = byte_view{chan.buffer}.first(received.length);
    return ZUVO_SUCCESS;
  }
  // Left where it is, the tail would be read as the next message.
  SSIG_ERROR("Dropping an APDU of %zu bytes", received.length + received.left);
  while (received.left > 0) zuvo_mgmt_schan_receive(chan.schan_handle, chan.buffer, received);
  return ZUVO_ERR_FAILURE;
}

std::optional<sZUVO_SSIG_APDU> mgmt_ssig_receive_apdu(channel& chan, const char* handler) {
  byte_view bytes;
  const eZUVO_ERR status = receive_message(chan, bytes);
  if (status == ZUVO_ERR_NOT_READY) {
    SSIG_DETAIL("zuvo_mgmt_schan_receive - invalid secure channel state");
    ZUVO_LOG_DETAIL(MGMT_SSIG, "%sFailed mgmt_ssig_receive_apdu due to secure channel closure",
                    handler ? (std::string{"("} + handler + "): ").c_str() : "");
  }
  return status == ZUVO_SUCCESS ? mgmt_ssig_zuvo_apdu_get_type(bytes) : std::nullopt;
}

}  // namespace zarko::ssig
