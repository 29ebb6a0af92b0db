// The media transport (the Zarko data manager): every media stream of a session, carried as
// numbered channels over the one socket of the virtual GMAC.
//
// The session manager drives a connection: prep_connection before signalling, open after it, then
// activate, notify_peer and at last reset. The media managers look up a channel's handle once and
// send and receive on it from any thread.
//
// Callbacks run on the transport's own threads and must not call prep_connection or open:
//   "vgmac_rx"                    receive services, application handlers, receive callbacks
//   "mgmt_zarko_data_tx_thread"   transmit services
//   "mgmt_zarko_data_thread"      data events (but SLEEP, which comes on "vgmac_rx")
//
// Before zuvo_mgmt_zarko_data_init, registrations and session control give ZUVO_ERR_NOT_READY.

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pri/disconnect_cause.h"
#include "runtime/desc.h"
#include "runtime/status.h"
#include "transport/media/media_chan.h"

namespace zarko {

// ---- Start-up ----

// Builds the transport and the virtual GMAC beneath it; once, before the RTOS layer opens. The
// host role also prepares its first connection, on the interface with that address (empty: any).
eZUVO_ERR zuvo_mgmt_zarko_data_init(std::string_view interface_hint);

// What the transport needs of the layers above it. Both may be set before initialisation, must be
// set before the RTOS layer opens, and are called on "mgmt_zarko_data_thread".
// Ends the session of a host that no client invited (zuvo_mgmt_sess_teardown).
void zuvo_mgmt_zarko_data_set_teardown_cback(std::function<void(eZUVO_DISCONNECT_CAUSE)> cback);
// Runs at the end of every connection (zuvo_audio_cmprs_reset).
void zuvo_mgmt_zarko_data_set_audio_reset_cback(std::function<void()> cback);

// ---- Services on a channel ----

// Sees every packet that the channel sends, with its headers written and not yet protected (see
// frame.h). It may change or replace `packet`; if it leaves none, nothing is sent.
using media_tx_service = std::function<eZUVO_ERR(desc_ptr& packet)>;

// Takes every packet that the channel receives. What it leaves in `deliver` goes on the channel's
// receive queue, and it is then called again without a packet until it leaves nothing. `lost`
// starts as the number of packets found lost when this one arrived, and is the service's to use.
// The packet describes its payload and holds its media context, and its frame header is still
// readable (frame_of); only on the compressed-audio channel does it describe the whole frame.
using media_rx_service =
    std::function<eZUVO_ERR(desc_ptr packet, desc_ptr& deliver, uint32_t& lost)>;

// Gets the two words of every application packet of the channel.
using media_app_handler = std::function<eZUVO_ERR(uint32_t code, uint32_t argument)>;

// Told of each entry put on the channel's receive queue.
using media_rx_callback = std::function<void(bool became_non_empty)>;

// Told, during open, how many payload bytes one packet of this connection may carry.
using media_mtu_callback = std::function<void(uint32_t pri, uint32_t payload_size)>;

// Each slot takes one registration for the life of the process. ZUVO_ERR_NO_ROOM when it is taken,
// ZUVO_ERR_NOT_FOUND for an id without a channel, ZUVO_ERR_INVALID_PARAM for one out of range.
eZUVO_ERR register_tx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_tx_service service);
eZUVO_ERR register_rx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_rx_service service);
eZUVO_ERR register_app_handler(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_app_handler handler);

// May be called while a session runs. Deregistration waits for a running callback to return, so
// the caller must hold no lock that the callback takes.
eZUVO_ERR register_rx_callback(int32_t handle, media_rx_callback callback);
eZUVO_ERR deregister_rx_callback(int32_t handle);

// At most 16; called in the order of registration.
eZUVO_ERR zuvo_mgmt_zarko_data_register_event_mtu_cback(media_mtu_callback callback);

// ---- Sending and receiving ----

inline constexpr int32_t no_chan_handle = -1;

// The handle that the calls below take, or no_chan_handle.
int32_t zuvo_zarko_data_get_chan_handle(eZUVO_ZARKO_DATA_MEDIA_CHAN id);

// Queues one packet, waiting while the queue is full. A channel that is not active drops it, and
// a channel's deactivation ends the wait. On an active channel, a packet longer than the channel
// carries in this connection (zuvo_zarko_data_get_largest_payload) is dropped at once, logged with
// its size and the limit, and ZUVO_ERR_INVALID_PARAM returned: it takes no sequence number and the
// packets after it go as if it had not been offered. Otherwise the call succeeds.
eZUVO_ERR zuvo_zarko_data_send(int32_t handle, desc_ptr packet,
                               sZUVO_ZARKO_DATA_MEDIA_CTXT media_ctxt);

// The longest payload that one packet of the channel carries in this connection, fixed by its
// cipher, its transport word and TCP. Before the first connection, the most that any carries.
uint32_t zuvo_zarko_data_get_largest_payload(int32_t handle);

// The oldest entry of the receive queue, or null; never waits. The first descriptor holds the
// entry's length (chain_length) and its media context (context()).
desc_ptr zuvo_zarko_data_recv(int32_t handle);

struct media_queue_status {
  uint32_t tx_free;
  uint32_t tx_used;
  uint32_t rx_free;
  uint32_t rx_used;
};

media_queue_status zuvo_zarko_data_get_queue_status(int32_t handle);

// For a sender that manages the channel's transmit queue itself; see queue.h.
struct sZUVO_ZARKO_DATA_QUEUE;
sZUVO_ZARKO_DATA_QUEUE& zuvo_zarko_data_get_tx_queue(int32_t handle);

// Queues an application packet on a channel that has an application handler. Never waits:
// ZUVO_ERR_NO_ROOM when 100 are queued.
eZUVO_ERR zuvo_mgmt_zarko_data_send_app_packet(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t code,
                                               uint32_t argument);

// Host role: has one of the last 100 image packets sent again. ZUVO_ERR_NOT_FOUND when it is gone,
// ZUVO_ERR_NO_ROOM when too many requests wait.
eZUVO_ERR zuvo_mgmt_zarko_data_retrans_img_pkt(uint16_t seq_num);

// ---- Session control ----

enum eZUVO_ZARKO_DATA_EVENT : uint32_t {
  ZUVO_ZARKO_DATA_EVENT_OPEN = 0x1,          // The handshake is done and the channels are on.
  ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT = 0x2,  // Eight INVITEs went unanswered.
  ZUVO_ZARKO_DATA_EVENT_RESET = 0x8,         // Down after a reset, with no BYE answered.
  ZUVO_ZARKO_DATA_EVENT_ACTIVE = 0x10,
  ZUVO_ZARKO_DATA_EVENT_DEACTIVATED = 0x20,
  ZUVO_ZARKO_DATA_EVENT_LOST = 0x80,     // The peer fell silent or reset the connection.
  ZUVO_ZARKO_DATA_EVENT_SLEEP = 0x200,   // The peer is going to sleep.
  ZUVO_ZARKO_DATA_EVENT_CLOSED = 0x400,  // Down after a BYE, ours or the peer's.
};

// Only the CLOSED that the peer's BYE raises has a cause. A plain function with an argument,
// because registering the same pair again must be recognised.
using media_event_callback = void (*)(uint32_t pri, void* arg, eZUVO_ZARKO_DATA_EVENT event,
                                      std::optional<eZUVO_DISCONNECT_CAUSE> cause);

// At most 16, and only between connections. Registrations last for the life of the process.
eZUVO_ERR zuvo_mgmt_zarko_data_register_event_cback(uint32_t pri, media_event_callback callback,
                                                    void* arg);

// Opens the media socket, makes fresh keys and writes the transport's part of the local capability
// record. Only the host role uses the hint.
eZUVO_ERR zuvo_mgmt_zarko_data_prep_connection(std::string_view interface_hint);

// Applies the negotiated and the peer's capability records and starts the handshake with the
// peer's address in the session context. ZUVO_ERR_ABORT when the records name an MTU, cipher or SPI
// that cannot be used; the socket's status when the peer cannot be reached over TCP.
eZUVO_ERR zuvo_mgmt_zarko_data_open(uint32_t pri, media_event_callback callback, void* arg);

eZUVO_ERR zuvo_mgmt_zarko_data_activate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_zarko_data_deactivate(uint32_t pri);

// Tells the peer that every media manager of this end is active.
eZUVO_ERR zuvo_mgmt_zarko_data_notify_peer(uint32_t pri);

// Ends the connection in any state; RESET, CLOSED or LOST follows.
eZUVO_ERR zuvo_mgmt_zarko_data_reset(uint32_t pri, eZUVO_DISCONNECT_CAUSE cause);

// At the end of every session: a client closes the socket of a connection that was prepared and
// never opened, which no reset reaches. Does nothing once open has succeeded (the reset of that
// connection closes its socket), and nothing in the host role, whose socket waits from start-up
// for whichever client comes.
void zuvo_mgmt_zarko_data_release_connection();

// Sets the payload size of a packet and tells the MTU callbacks. Open calls it.
eZUVO_ERR zuvo_mgmt_zarko_data_set_mtu(uint32_t pri, uint32_t payload_size);

// ---- The local capability record, for the writers of offers and answers ----

void zuvo_mgmt_zarko_data_set_external_udp_address(uint32_t pri, std::string_view address);
void zuvo_mgmt_zarko_data_set_external_udp_port(uint32_t pri, uint16_t port);
// Also gives the SPI to both sending AES ciphers.
void zuvo_mgmt_zarko_data_set_external_aes_spi(uint32_t pri, uint32_t spi);

// ---- Statistics ----

template <typename T>
using per_media_chan = std::array<T, media_chan_count>;  // Indexed by channel id.

struct sZUVO_ZARKO_DATA_CHAN_STATS {
  per_media_chan<uint64_t> packets_sent{};  // Retransmissions included.
  per_media_chan<uint64_t> bytes_sent{};
  per_media_chan<uint64_t> packets_received{};
  per_media_chan<uint64_t> packets_lost{};     // Gaps in what was received.
  per_media_chan<uint32_t> packets_dropped{};  // Receive queue full, or channel not active.
  per_media_chan<uint64_t> bytes_received{};
  double active_bandwidth_mbps = 0;  // Both bandwidths are kB/s divided by 128.
  double smoothed_bandwidth_mbps = 0;
  double tx_rate_fast_mbps = 0;
  double tx_rate_slow_mbps = 0;
  uint32_t smoothed_rtt_ms = 0;
  uint32_t last_rtt_ms = 0;
};

struct sZUVO_ZARKO_DATA_STATS {
  uint64_t packets_sent = 0;
  uint64_t tx_packets_lost = 0;  // As the peer reported them.
  uint64_t bytes_sent = 0;
  uint64_t packets_received = 0;
  uint64_t rx_packets_lost = 0;
  uint64_t bytes_received = 0;
  double active_bandwidth_mbps = 0;
  double tx_rate_fast_mbps = 0;
  double tx_rate_slow_mbps = 0;
  uint32_t smoothed_rtt_ms = 0;
};

// Consistent snapshots, counted from the last open.
sZUVO_ZARKO_DATA_CHAN_STATS zuvo_mgmt_zarko_data_get_chan_statistics();
sZUVO_ZARKO_DATA_STATS zuvo_mgmt_zarko_data_get_statistics();

// 100 after a PONG, and 25 less for each PING unanswered since, down to 0.
uint32_t zuvo_zarko_data_get_connection_quality();

}  // namespace zarko
