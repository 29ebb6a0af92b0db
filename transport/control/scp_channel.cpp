// The state machine of an SCP channel. A data packet that a state has no use for is released with
// its message.
#include "transport/control/scp_channel.h"

#include <array>

#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {
namespace {

constexpr uint8_t only_pri = 0;

constexpr const char* event_names[] = {
    "SCP_EVENT_RX_DATA_EVENT",
    "SCP_EVENT_RX_DATA",
    "SCP_EVENT_INVITE",
    "SCP_EVENT_INVITE_TIMER_EXPIRED",
    "SCP_EVENT_INVITE_RETX_TIMER_EXPIRED",
    "SCP_EVENT_OK",
    "SCP_EVENT_RESET",
    "SCP_EVENT_CLIENT_OPEN",
    "SCP_EVENT_SERVER_OPEN",
};

eZUVO_ERR refuse(const char* handler, scp_event event) {
  ZUVO_LOG_INFO_RC(SCP, ZUVO_ERR_NOT_READY, "%s: Invalid message [%s].", handler,
                   event_names[event]);
  return ZUVO_ERR_NOT_READY;
}

// Whether any state sends INVITE or OK on this event. The others, a reset above all, must not wait
// for a sender that is blocked.
bool may_send_handshake(scp_event event) {
  return event == SCP_EVENT_CLIENT_OPEN || event == SCP_EVENT_SERVER_OPEN ||
         event == SCP_EVENT_INVITE || event == SCP_EVENT_INVITE_RETX_TIMER_EXPIRED;
}

uint32_t to_ticks(uint32_t ms) { return zuvo_vtimer_time_to_ticks({ms / 1000, ms % 1000}); }

vtimer_ptr create_timer(const char* name, std::function<void()> callback) {
  vtimer_ptr timer;
  const eZUVO_ERR status = zuvo_vtimer_create(timer, {name, std::move(callback)});
  ZUVO_ASSERT(status == ZUVO_SUCCESS);
  return timer;
}

}  // namespace

scp_channel::scp_channel(const scp_link& link, uint8_t id)
    : link_{link}, id_{id}, sar_{zuvo_sar_open(link.config.max_apdu)} {
  invite_timer_ = create_timer("invite_timer", [this] {
    if (const eZUVO_ERR status = scp_fsm({SCP_EVENT_INVITE_TIMER_EXPIRED})) {
      ZUVO_LOG_ERROR(SCP, status, "scp_invite_timer_callback: scp_fsm() returned an error.");
    }
  });
  invite_retx_timer_ =
      create_timer("invite_retx_timer", [this] { scp_fsm({SCP_EVENT_INVITE_RETX_TIMER_EXPIRED}); });
}

eZUVO_ERR scp_channel::scp_fsm(scp_message message) {
  std::unique_lock sending{send_mutex_, std::defer_lock};
  if (may_send_handshake(message.event)) sending.lock();

  std::unique_lock lock{mutex_};
  const eZUVO_ERR status = dispatch(message);
  const std::shared_ptr callback = callback_;
  lock.unlock();

  if (message.handshake_to_send) send_handshake(*message.handshake_to_send);
  if (message.completed_apdu_length && callback) {
    (*callback)(ZUVO_SCP_CBACK_RX_DATA, *message.completed_apdu_length);
  }
  return status;
}

void scp_channel::end_handshake() {
  const std::scoped_lock lock{mutex_};
  if (state_ != state::CONNECT && state_ != state::CONNECT_PENDING &&
      state_ != state::RESET_PENDING)
    return;
  scp_message expired{SCP_EVENT_INVITE_TIMER_EXPIRED};
  dispatch(expired);
}

// ---- States

eZUVO_ERR scp_channel::dispatch(scp_message& message) {
  switch (state_) {
    case state::READY: return channel_fsm_ready_process(message);
    case state::CONNECT: return channel_fsm_connect_process(message);
    case state::CONNECT_PENDING: return channel_fsm_connect_pending_process(message);
    case state::RESET_PENDING: return channel_fsm_reset_pending_process(message);
    case state::OPEN: return channel_fsm_open_process(message);
  }
  ZUVO_FATAL();
}

eZUVO_ERR scp_channel::channel_fsm_ready_process(scp_message& message) {
  switch (message.event) {
    case SCP_EVENT_CLIENT_OPEN: open_as_client(message); break;
    case SCP_EVENT_SERVER_OPEN:
      adopt_callback(message);
      start_invite_timer();
      state_ = state::CONNECT;
      break;
    case SCP_EVENT_INVITE:
      // On an unreliable channel the peer will ask again; on a reliable one this was the only time.
      if (link_.config.unreliable) break;
      start_invite_timer();
      state_ = state::CONNECT_PENDING;
      break;
    case SCP_EVENT_RX_DATA: break;
    case SCP_EVENT_RESET: report(ZUVO_SCP_CBACK_RESET); break;
    default: return refuse(__func__, message.event);
  }
  return ZUVO_SUCCESS;
}

// The peer has invited, and our own user has not connected yet.
eZUVO_ERR scp_channel::channel_fsm_connect_pending_process(scp_message& message) {
  switch (message.event) {
    case SCP_EVENT_SERVER_OPEN:
      adopt_callback(message);
      answer_invite(message);
      become_open();
      break;
    case SCP_EVENT_CLIENT_OPEN: open_as_client(message); break;
    case SCP_EVENT_INVITE_TIMER_EXPIRED: become_ready(); break;
    case SCP_EVENT_RESET:
      become_ready();
      report(ZUVO_SCP_CBACK_RESET);
      break;
    case SCP_EVENT_RX_DATA: break;
    default: return refuse(__func__, message.event);
  }
  return ZUVO_SUCCESS;
}

// A reset reports at once: a peer that has left would otherwise hold the user's teardown for the
// whole INVITE time-out. The peer's side of the handshake is still seen out, below.
eZUVO_ERR scp_channel::channel_fsm_connect_process(scp_message& message) {
  switch (message.event) {
    case SCP_EVENT_INVITE: answer_invite(message); [[fallthrough]];
    case SCP_EVENT_OK: become_open(); break;
    case SCP_EVENT_RESET:
      zuvo_vtimer_deactivate(*invite_retx_timer_);
      zuvo_sar_all_flush(sar_);
      state_ = state::RESET_PENDING;
      report(ZUVO_SCP_CBACK_RESET);
      break;
    case SCP_EVENT_INVITE_TIMER_EXPIRED:
      become_ready();
      report(ZUVO_SCP_CBACK_OPEN_TIMEOUT);
      break;
    case SCP_EVENT_INVITE_RETX_TIMER_EXPIRED: invite(message); break;
    case SCP_EVENT_RX_DATA: break;
    default: return refuse(__func__, message.event);
  }
  return ZUVO_SUCCESS;
}

// Reset during the handshake, already reported. The peer's late INVITE is still answered, and its
// late OK taken, so that none of this handshake strays into a later one; the INVITE timer ends the
// wait for them. The user is told nothing more, and may connect again at once.
eZUVO_ERR scp_channel::channel_fsm_reset_pending_process(scp_message& message) {
  switch (message.event) {
    case SCP_EVENT_INVITE: answer_invite(message); [[fallthrough]];
    case SCP_EVENT_OK:
    case SCP_EVENT_INVITE_TIMER_EXPIRED: become_ready(); break;
    case SCP_EVENT_RESET:
    case SCP_EVENT_CLIENT_OPEN:
    case SCP_EVENT_SERVER_OPEN: become_ready(); return channel_fsm_ready_process(message);
    case SCP_EVENT_INVITE_RETX_TIMER_EXPIRED:
    case SCP_EVENT_RX_DATA: break;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR scp_channel::channel_fsm_open_process(scp_message& message) {
  switch (message.event) {
    case SCP_EVENT_RX_DATA:
      if (zuvo_sar_reassemble(sar_, std::move(message.packet), scp_header_size,
                              message.completed_apdu_length) != ZUVO_SUCCESS) {
        ZUVO_LOG_INFO(SCP, "%s [FAIL]: Segment out of order and ignored. [line = %d]", __func__,
                      __LINE__);
      }
      break;
    case SCP_EVENT_RESET:
      become_ready();
      report(ZUVO_SCP_CBACK_RESET);
      break;
    case SCP_EVENT_INVITE:
      if (link_.config.unreliable) answer_invite(message);  // our OK was lost
      break;
    case SCP_EVENT_OK: break;
    case SCP_EVENT_INVITE_TIMER_EXPIRED:
    case SCP_EVENT_INVITE_RETX_TIMER_EXPIRED:
      ZUVO_LOG_DETAIL(SCP, "channel_fsm_open_process: Processing %s - Ignore!!. [pri = %d]",
                      event_names[message.event], only_pri);
      break;
    default: return refuse(__func__, message.event);
  }
  return ZUVO_SUCCESS;
}

// ---- Steps. SAR is fed in OPEN only and emptied on leaving it, so no other state has to flush.

void scp_channel::adopt_callback(scp_message& message) {
  callback_ = message.callback ? std::make_shared<scp_cback>(std::move(message.callback)) : nullptr;
}

void scp_channel::open_as_client(scp_message& message) {
  adopt_callback(message);
  invite(message);
  start_invite_timer();
  state_ = state::CONNECT;
}

void scp_channel::invite(scp_message& message) {
  message.handshake_to_send = scp_packet_type::invite;
  if (link_.config.unreliable) {
    vtimer_restart(*invite_retx_timer_, to_ticks(link_.config.invite_repeat_ms));
  }
}

void scp_channel::answer_invite(scp_message& message) {
  zuvo_sar_all_flush(sar_);
  message.handshake_to_send = scp_packet_type::ok;
}

void scp_channel::start_invite_timer() {
  vtimer_restart(*invite_timer_, to_ticks(link_.config.invite_timeout_ms));
}

void scp_channel::stop_timers() {
  zuvo_vtimer_deactivate(*invite_timer_);
  zuvo_vtimer_deactivate(*invite_retx_timer_);
}

void scp_channel::become_open() {
  stop_timers();
  state_ = state::OPEN;
  report(ZUVO_SCP_CBACK_OPEN);
}

void scp_channel::become_ready() {
  stop_timers();
  zuvo_sar_all_flush(sar_);
  state_ = state::READY;
}

void scp_channel::report(eZUVO_SCP_CBACK_EVENT event) {
  if (callback_) (*callback_)(event, 0);
}

// ---- Sending and receiving

eZUVO_ERR scp_channel::send_segments(scp_packet_type type, byte_view apdu,
                                     const sar_segment_out& out, uint32_t& sent) {
  const std::array<uint8_t, scp_header_size> header{id_, only_pri, static_cast<uint8_t>(type), 0};
  return zuvo_sar_segment(apdu, link_.mtu, header, out, sent);
}

// The APDU of an INVITE or an OK is its packet type once more.
void scp_channel::send_handshake(scp_packet_type type) {
  ZUVO_ASSERT(link_.mtu != scp_link::mtu_not_set);
  const std::array apdu{static_cast<uint8_t>(type)};
  const auto out = [this](desc_ptr segment) {
    link_.config.segment_out(std::move(segment));
    return ZUVO_SUCCESS;
  };
  uint32_t sent = 0;
  send_segments(type, apdu, out, sent);
}

bool scp_channel::is_open() {
  const std::scoped_lock lock{mutex_};
  return state_ == state::OPEN;
}

eZUVO_ERR scp_channel::send(byte_view apdu, uint32_t& sent) {
  const std::scoped_lock sending{send_mutex_};
  if (!is_open()) return ZUVO_ERR_NOT_READY;

  // A reset may come between two segments. A new connect cannot: it needs `send_mutex_`.
  const auto out = [this](desc_ptr segment) {
    if (!is_open()) return ZUVO_ERR_NOT_READY;
    link_.config.segment_out(std::move(segment));
    return ZUVO_SUCCESS;
  };
  return send_segments(scp_packet_type::data, apdu, out, sent);
}

eZUVO_ERR scp_channel::receive(byte_span buffer, uint32_t& copied, uint32_t& remaining) {
  const std::scoped_lock lock{mutex_};
  if (state_ != state::OPEN) return ZUVO_ERR_NOT_READY;
  return zuvo_sar_retrieve(sar_, buffer, copied, remaining);
}

eZUVO_ERR scp_channel::flush() {
  const std::scoped_lock lock{mutex_};
  return zuvo_sar_apdu_flush(sar_);
}

}  // namespace zarko
