// A signalling channel and the steps that its state machine is written in. Private to ssig/.
//
// Everything here runs on "mgmt_ssig". Only the fields of `allocation` are touched by another
// thread, under the control block's mutex, while the channel is free.
#pragma once

#include <array>
#include <optional>

#include "runtime/event_log.h"
#include "runtime/vtimer.h"
#include "signalling/ssig/apdu.h"
#include "signalling/ssig/ssig.h"
#include "signalling/ssig/transfer_log.h"
#include "signalling/tls/schan.h"
#include "signalling/xml/stanza.h"

// Signalling's lines begin with the name of the function that writes them.
#define SSIG_DETAIL(format, ...) \
  ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): " format, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define SSIG_INFO(format, ...) \
  ZUVO_LOG_INFO(MGMT_SSIG, "(%s): " format, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define SSIG_ERROR(format, ...) \
  ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, "(%s): " format, __func__ __VA_OPT__(, ) __VA_ARGS__)

namespace zarko::ssig {

inline constexpr size_t message_buffer_size = 4024;
inline constexpr int max_retries = 6;

inline constexpr uint32_t invite_seconds = 60;
inline constexpr uint32_t bye_seconds = 1;
inline constexpr uint32_t ping_interval_seconds = 10;
inline constexpr uint32_t pong_wait_seconds = 60;

enum eZUVO_MGMT_SSIG_STATE : uint32_t {
  INIT,
  SECURE_CHANNEL,
  INVITE,
  DECLINE,
  OPEN,
  BYE,
  RESET_CHANNEL,
  NEGOTIATED,
  MIREL_NEGOTIATE,
  REOPEN,
};

enum eZUVO_MGMT_SSIG_MSG_EVENT : uint32_t {
  EVENT_CLIENT_OPEN = 0,
  EVENT_RESET = 1,
  EVENT_INVITE_TIMER = 2,
  EVENT_BYE_TIMER = 3,
  EVENT_PING_PONG_TIMER = 4,
  EVENT_TEARDOWN_DONE = 5,
  EVENT_SCHAN_OPEN = 6,
  EVENT_SCHAN_LOST = 7,
  EVENT_SCHAN_RESET = 8,
  EVENT_SCHAN_RX_DATA = 9,
  EVENT_REOPEN = 11,
};

enum class channel_mode : uint32_t { client = 0, server = 1 };

// What the user is told when the teardown is complete.
struct notification {
  ssig_cback callback = nullptr;
  void* argument = nullptr;
  uint32_t events = 0;
  eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE;
};

// These two last for one session, retries included, and are cleared when its teardown is complete.
struct allocation {
  bool in_use = false;
  uint32_t pri = 0;
  bool pri_allocated = false;
  notification outcome;
};

struct progress {
  eZUVO_MGMT_SSIG_STATE state = INIT;
  channel_mode mode = channel_mode::client;
  scdat_handle schan_handle = 0;
  schan_endpoints endpoints;
  cert_status peer_cert_type = cert_status::unknown;
  xml_stanza last_stanza_sent = xml_stanza::unparseable;
  int retries_left = max_retries;
  bool retrying = false;  // the teardown under way leads to a new opening
  std::optional<eZUVO_DISCONNECT_CAUSE> pending_reset;
  bool invite_ok_sent = false;
  bool ping_outstanding = false;
};

struct sZUVO_MGMT_SSIG_CHAN : allocation, progress {
  vtimer_ptr invite_timer;
  vtimer_ptr ping_pong_timer;
  vtimer_ptr bye_timer;
  transfer_log xml_log;
  std::array<uint8_t, message_buffer_size> buffer;  // the message received last
};

using channel = sZUVO_MGMT_SSIG_CHAN;

struct sZUVO_MGMT_SSIG_MSG {
  eZUVO_MGMT_SSIG_MSG_EVENT event;
  channel* chan = nullptr;  // for all but EVENT_RESET and the secure channel's events
  uint32_t pri = 0;         // EVENT_RESET
  eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE;
  channel_mode mode = channel_mode::client;  // the secure channel's events
  sZUVO_SCDAT_EVENT schan;
};

using message = sZUVO_MGMT_SSIG_MSG;

enum user_message : uint32_t {
  MSG_INCOMING_SESSION,
  MSG_INITIATING_SESSION,
  MSG_TIMEOUT_WITH_PEER,
  MSG_TIMEOUT,
  MSG_PRI_ALLOCATION_FAILURE,
  MSG_PEER_FAILED_TO_ALLOCATE,
  MSG_CLOSED_LOCALLY,
  MSG_CLOSED_REMOTELY,
  MSG_CLOSURE_CAUSE,
  MSG_RESET_REQUEST,
  MSG_SESSION_LOST,
  MSG_SESSION_ESTABLISHED,
  MSG_RECEIVED_INVITE,
  MSG_CLIENT_NAT_ADDRESS,
  MSG_LOCAL_ADDRESS,
};

template <typename... Arguments>
void log_user_message(user_message id, Arguments... arguments) {
  zuvo_event_log_user_msg(ZUVO_EVENT_CAT_MGMT_SSIG, ZUVO_EVENT_LEVEL_INFO, 0, id, arguments...);
}

// ---- ssig.cpp

void post(message event);
// Host role: the channel now holds this allocated PRI.
void assign_pri(channel& chan, uint32_t pri);
// Frees the PRI and the channel; a client's context gets its default tag and port back.
void clear_channel(channel& chan);

// ---- channel.cpp

void register_user_messages();
// One of the messages that name the peer by address, MAC and PRI.
void log_session_message(const channel& chan, user_message id);
void log_timeout(const channel& chan);
void log_cause(const char* function, const char* direction, eZUVO_DISCONNECT_CAUSE cause);
std::string peer_address(const channel& chan);

// Both ends know version 2 of the media transport, which needs no TLS channel to stay alive.
bool closes_tls_when_negotiated(const channel& chan);

void restart_timer(vtimer_ptr& timer, uint32_t seconds);
void stop_timer(vtimer_ptr& timer);
void queue_teardown_done(channel& chan);
// False when the secure channel is gone already.
bool mgmt_ssig_reset_secure_channel(const channel& chan);

// The two ways into RESET_CHANNEL. Both stop the timers; the first gives false when there was no
// secure channel left to close.
bool close_and_tear_down(channel& chan);
void tear_down_after_loss(channel& chan);

// False when the message did not go out. The timers and the secure channel's events recover.
bool send_message(const channel& chan, byte_view bytes, const char* sender);
void mgmt_ssig_format_send_apdu(const channel& chan, eZUVO_SSIG_APDU_TYPE type);
void mgmt_ssig_format_send_apdu_invite(const channel& chan);
void mgmt_ssig_format_send_apdu_invite_ok(const channel& chan);
void mgmt_ssig_format_send_apdu_bye(const channel& chan, eZUVO_DISCONNECT_CAUSE cause);

// The next message, in the channel's buffer. ZUVO_ERR_NOT_READY when the secure channel is gone.
eZUVO_ERR receive_message(channel& chan, byte_view& bytes);
// `handler` names the state's receiver in the log; NEGOTIATED has none.
std::optional<sZUVO_SSIG_APDU> mgmt_ssig_receive_apdu(channel& chan, const char* handler);

// ---- states.cpp

void mgmt_ssig_execute_chan_fsm(channel& chan, const message& event);

// ---- invite.cpp

// An APDU of the INVITE handshake, in either role.
void handle_invite_apdu(channel& chan, const sZUVO_SSIG_APDU& apdu);
void mgmt_ssig_decline_handle_rx_apdu_ack(channel& chan, const sZUVO_SSIG_APDU& apdu);

// ---- negotiation.cpp

// Both move the channel on: to MIREL_NEGOTIATE, or to its teardown if the stanza cannot be written.
void mgmt_ssig_format_send_zarko_hello(channel& chan);
void mgmt_ssig_format_send_zarko_reject(channel& chan);
void mgmt_ssig_handle_rx_xml(channel& chan);

}  // namespace zarko::ssig
