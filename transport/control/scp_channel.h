// One SCP channel: its handshake, and its way into and out of SAR. Private to SCP.
//
// Callers, the receiving thread and the "vtimer" thread meet in `mutex_`, which guards the state.
// Sending can block, so it never happens under that mutex but under `send_mutex_`, which is taken
// first. A step that answers an INVITE holds `send_mutex_` from before it reports OPEN until its OK
// is out: no data can overtake the OK, which the peer would drop for coming too early.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/rtos.h"
#include "runtime/vtimer.h"
#include "transport/control/sar.h"
#include "transport/control/scp.h"

namespace zarko {

enum class eZUVO_SCP_CHANNEL_STATE { READY, CONNECT, CONNECT_PENDING, RESET_PENDING, OPEN };

enum scp_event : uint32_t {
  SCP_EVENT_RX_DATA = 1,
  SCP_EVENT_INVITE,
  SCP_EVENT_INVITE_TIMER_EXPIRED,
  SCP_EVENT_INVITE_RETX_TIMER_EXPIRED,
  SCP_EVENT_OK,
  SCP_EVENT_RESET,
  SCP_EVENT_CLIENT_OPEN,
  SCP_EVENT_SERVER_OPEN,
};

// What the channels of an instance share.
struct scp_link {
  static constexpr uint32_t mtu_not_set = 0xDEADDEAD;

  sZUVO_SCP_CONFIG config;
  std::atomic<uint32_t> mtu{mtu_not_set};
};

// An event, with what it brings and what its step leaves to be done outside the mutex.
struct scp_message {
  scp_event event;
  desc_ptr packet;     // RX_DATA
  scp_cback callback;  // CLIENT_OPEN, SERVER_OPEN

  std::optional<scp_packet_type> handshake_to_send;
  std::optional<uint32_t> completed_apdu_length;
};

class scp_channel {
 public:
  scp_channel(const scp_link& link, uint8_t id);

  // ZUVO_ERR_NOT_READY for an event that the state does not accept.
  eZUVO_ERR scp_fsm(scp_message message);

  // The link has closed: a handshake under way, which no answer can now end, ends as if timed out.
  void end_handshake();

  eZUVO_ERR send(byte_view apdu, uint32_t& sent);
  eZUVO_ERR receive(byte_span buffer, uint32_t& copied, uint32_t& remaining);
  eZUVO_ERR flush();

 private:
  using state = eZUVO_SCP_CHANNEL_STATE;

  eZUVO_ERR dispatch(scp_message& message);
  eZUVO_ERR channel_fsm_ready_process(scp_message& message);
  eZUVO_ERR channel_fsm_connect_process(scp_message& message);
  eZUVO_ERR channel_fsm_connect_pending_process(scp_message& message);
  eZUVO_ERR channel_fsm_reset_pending_process(scp_message& message);
  eZUVO_ERR channel_fsm_open_process(scp_message& message);

  void adopt_callback(scp_message& message);
  void open_as_client(scp_message& message);
  void invite(scp_message& message);
  void answer_invite(scp_message& message);
  void start_invite_timer();
  void stop_timers();
  void become_open();
  void become_ready();
  void report(eZUVO_SCP_CBACK_EVENT event);

  void send_handshake(scp_packet_type type);
  eZUVO_ERR send_segments(scp_packet_type type, byte_view apdu, const sar_segment_out& out,
                          uint32_t& sent);
  bool is_open();

  const scp_link& link_;
  const uint8_t id_;
  sZUVO_RTOS_MUTEX send_mutex_ = zuvo_rtos_mutex_create("scp_send_mutex");
  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("pri_control_block_access_mutex");
  state state_ = state::READY;
  // Shared, because RX_DATA calls it outside the mutex while a new connect may replace it.
  std::shared_ptr<const scp_cback> callback_;
  sZUVO_SAR_INSTANCE sar_;
  vtimer_ptr invite_timer_;
  vtimer_ptr invite_retx_timer_;
};

}  // namespace zarko
