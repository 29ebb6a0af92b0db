// The state of the media transport, and what its files ask of each other. Private to it.
//
//   zarko_data.cpp    start-up, registrations, send and receive, statistics
//   connection.cpp    preparing and opening a connection           (the session manager's threads)
//   handshake.cpp     its state machine                            ("mgmt_zarko_data_thread")
//   app_packets.cpp   the peer's application packets               ("vgmac_rx")
//   receive.cpp       the receive path                             ("vgmac_rx")
//   tx_thread.cpp, transmit.cpp, retransmit.cpp                    ("mgmt_zarko_data_tx_thread")
//
// Lock order: connection_mutex, tx_pass_mutex, then the locks of the virtual GMAC and of the timer
// list, then any one of the rest. The receive thread takes neither of the first two, so a holder of
// them may wait for it to come to rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/rtos.h"
#include "transport/media/channel.h"
#include "transport/media/frame.h"
#include "transport/media/link.h"
#include "transport/media/session_keys.h"
#include "transport/media/transport_hdr.h"
#include "transport/media/zarko_data.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {

// There is one session slot.
inline constexpr uint32_t media_pri = 0;

enum class media_state_id : uint32_t { init = 0, open = 1, bye = 2 };

// Bits of the state machine's event group.
enum media_fsm_event : uint32_t {
  fsm_event_answered = 0x1,  // INVITE_OK at the client, INVITE at the host
  fsm_event_reset = 0x2,
  fsm_event_activate = 0x4,
  fsm_event_deactivate = 0x8,
  fsm_event_sleep = 0x200,
  fsm_event_ping_timeout = 0x400,
  fsm_event_peer_active = 0x800,
  fsm_event_bye = 0x1000,
  fsm_event_bye_ok = 0x2000,
  fsm_event_retry = 0x4000,
  fsm_event_peer_reset = 0x8000,
  fsm_event_ping = 0x10000,
  fsm_event_all = 0x1FE0F,
};

// Repeats INVITE, PEER_NOTIFY or BYE, whichever awaits its answer, at doubling intervals.
struct retry_timer {
  void start(uint32_t first_period_ms);
  void stop();
  // Counts an expiry; false at the eighth.
  bool count_retry();
  void back_off(uint32_t longest_period_ms = UINT32_MAX);

  rtos_timer_ptr timer;
  std::atomic<uint32_t> period_ms = 0;
  std::atomic<uint32_t> retries = 0;
};

struct sZUVO_ZARKO_DATA_HANDLE {
  sZUVO_RTOS_EVENT event = zuvo_rtos_event_create("mgmt_zarko_data_event");
  std::atomic<media_state_id> state = media_state_id::init;
  std::atomic<eZUVO_DISCONNECT_CAUSE> disconnect_cause = ZUVO_DISCONNECT_CAUSE_NONE;
  std::atomic<bool> invite_answered = false;
  std::atomic<bool> peer_activated = false;
  rtos_timer_ptr ping_timer;
  uint32_t session_timeout_ms = 0;
  retry_timer invite_timer;
  session_keys keys;

  // Under connection_mutex.
  bool opened = false;     // from a successful open until the connection is reset
  bool activated = false;  // outlasts a reset; only deactivation clears it
  uint32_t protocol_version = 1;
};

// What open fixes for a connection. It is written while both packet threads are at rest.
struct connection_options {
  bool encrypting = false;
  bool selective_ack = false;
  bool verify_transport_hdr = false;
  sZUVO_ZARKO_DATA_FRAME_HDR frame_template{};
};

struct ecn_state {
  // True, and the time is noted, when the last notice lies far enough back for another.
  bool is_notice_due();
  void reset();

  std::atomic<bool> allowed = true;
  std::atomic<uint32_t> last_notice_time_ms = 0;
};

struct sZUVO_ZARKO_DATA_CBLK {
  sZUVO_ZARKO_DATA_CBLK(bool client, const mac_address& mac, bool tcp, bool tunnel);

  const bool is_client;
  const mac_address local_mac;
  const bool over_tcp;
  const bool force_tunnel;

  // Held through preparation, open, and each step of the state machine.
  sZUVO_RTOS_MUTEX connection_mutex;
  uint16_t local_port = 0;  // 0 too for an open socket whose port the system chooses
  eZUVO_SOCK_FAMILY socket_family = ZUVO_AF_UNSPEC;
  sZUVO_ZARKO_DATA_HANDLE handle;

  // Held by the transmit thread through each pass; whoever else holds it has that thread at rest.
  sZUVO_RTOS_MUTEX tx_pass_mutex;
  sZUVO_RTOS_EVENT tx_event = zuvo_rtos_event_create("mgmt_zarko_data_tx_event");
  sZUVO_RTOS_EVENT tx_flushed = zuvo_rtos_event_create("mgmt_zarko_data_tx_flushed");
  uint32_t unsequenced_count = 0;
  uint32_t concatenation_count = 0;
  std::atomic<uint32_t> priority_threshold = 0;
  std::atomic<uint32_t> concatenation_limit = 0;
  // Of every channel; set by open, read by senders on any thread.
  std::atomic<uint32_t> largest_payload =
      largest_payload_within(zuvo_vgmac_largest_packet(gmac_cipher::none, false, false), false);
  img_pkt_list img_packets{100};  // host role
  sZUVO_RTOS_QUEUE<uint16_t> img_requests =
      zuvo_rtos_queue_create<uint16_t>("zarko_data_img_pkt_retrans_request_queue", 100);

  media_channel_table channels;
  connection_options options;
  std::atomic<bool> transport_hdr_enabled = false;
  std::atomic<uint8_t> session_priority = 0;
  ecn_state ecn;

  media_link link;
  rtos_timer_ptr stats_timer;
  std::atomic<bool> log_statistics = false;
  std::atomic<uint32_t> log_interval_sec = 0;
  std::atomic<uint64_t> prepared_time_ms = 0;

  // Guards the two tables; their callbacks are called on a copy, outside it.
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("zarko_data_cblk_mutex");
  std::vector<media_mtu_callback> mtu_callbacks;
  std::vector<std::pair<media_event_callback, void*>> event_callbacks;

  media_channel* find_channel(eZUVO_ZARKO_DATA_MEDIA_CHAN id);

  // TCP makes every channel reliable by itself.
  bool is_reliable(const media_channel& chan) const { return chan.reliable && !over_tcp; }

  transport_hdr_options transport_hdr() const {
    return {transport_hdr_enabled, session_priority, ecn.allowed};
  }
};

using media_cblk = sZUVO_ZARKO_DATA_CBLK;

// ---- zarko_data.cpp

// The control block; before initialisation null, and the complaint is logged.
media_cblk* initialized_cblk(
    const char* complaint = "ERROR: Zarko data manager must be initialized!");

// Logs the text as an error and gives the status back.
eZUVO_ERR log_media_failure(eZUVO_ERR status, const char* text);

void notify_data_event(media_cblk& cblk, eZUVO_ZARKO_DATA_EVENT event,
                       std::optional<eZUVO_DISCONNECT_CAUSE> cause = std::nullopt);

// ---- connection.cpp

eZUVO_ERR init_gmac_classifier();

// On, only the channels that the negotiated record calls for.
void mgmt_zarko_data_set_media_activation(media_cblk& cblk, bool on);

// With every channel off. On return the receive thread is at rest.
void close_media_socket(media_cblk& cblk);

// ---- handshake.cpp

void mgmt_zarko_data_zuvo_init_fsm(media_cblk& cblk);
void start_handshake(media_cblk& cblk);
void send_invite_ok();
void mgmt_zarko_data_vgmac_cback(void* user, uint32_t event);

// ---- app_packets.cpp

eZUVO_ERR zarko_app_handler(media_cblk& cblk, uint32_t code, uint32_t argument);
eZUVO_ERR disable_L3_ECN(void* user, uint32_t spi);
eZUVO_ERR send_no_ecn_support();

inline eZUVO_ERR send_app_packet(eZUVO_ZARKO_DATA_APP_PKT code, uint32_t argument = 0) {
  return zuvo_mgmt_zarko_data_send_app_packet(ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, code, argument);
}

// ---- receive.cpp; reset needs the receive thread at rest

void mgmt_zarko_data_zuvo_init_rx(media_cblk& cblk);
void mgmt_zarko_data_zuvo_reset_rx(media_cblk& cblk);

// ---- tx_thread.cpp; reset needs tx_pass_mutex

void mgmt_zarko_data_zuvo_init_tx(media_cblk& cblk);
void mgmt_zarko_data_zuvo_reset_tx(media_cblk& cblk);

// Gives the queued application packets a moment to leave; a sender that is stuck is not waited for.
void flush_app_packets(media_cblk& cblk);

}  // namespace zarko
