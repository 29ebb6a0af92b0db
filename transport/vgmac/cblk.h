// The virtual GMAC's control block. Private to this folder.
//
// Each direction has its own mutex, so neither ever waits for the other:
//   "vgmac"         held by a sender for a whole packet, pacing included
//   "vgmac_reader"  held by "vgmac_rx" for as long as it receives; others get it by parking it
// What both directions use changes only with both held, and may be read under either.
//
// Lock order: "vgmac_reader", "vgmac", "vgmac_peer_address".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "runtime/rtos.h"
#include "transport/media/media_chan.h"
#include "transport/socket/socket.h"
#include "transport/vgmac/pacer.h"
#include "transport/vgmac/vgmac.h"
#include "transport/vgmac/wire.h"

namespace zarko {

inline constexpr size_t gmac_classification_count = 10;

// Counted by the packet threads, cleared at each connect, and read by whoever logs them.
struct vgmac_statistics {
  template <size_t Count>
  using counters = std::array<std::atomic<uint32_t>, Count>;

  std::atomic<uint64_t> tx_bytes;
  std::atomic<uint64_t> rx_bytes;
  counters<media_chan_count> tx_protected_packets;
  counters<gmac_classification_count> rx_accepted_packets;
  std::atomic<bool> frame_baselines_taken;

  void clear();
};

struct vgmac_cblk {
  std::atomic<bool> initialized{false};
  std::atomic<bool> open{false};
  std::atomic<bool> started{false};  // the peer is known, or its TCP connection was accepted
  std::atomic<bool> transport_hdr{false};
  std::atomic<pacing_rates> rates;
  vgmac_statistics statistics;
  gmac_transport transport = gmac_transport::udp;  // fixed at initialisation

  // ---- Both directions
  std::atomic<socket_handle> socket{invalid_socket};    // the one that carries packets
  std::atomic<socket_handle> listener{invalid_socket};  // a TCP host's, until it has accepted
  eZUVO_SOCK_FAMILY family = ZUVO_AF_INET;
  bool crypto_configured = false;
  sZUVO_ZARKO_DATA_CRYPT_CONFIG crypt;

  // ---- Sending, and the registers that are only recorded
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("vgmac");
  alignas(16) std::array<uint8_t, largest_datagram> tx_buffer;
  pacer pacing;
  sZUVO_RTOS_EVENT pacing_event = zuvo_rtos_event_create("vgmac_pacing");  // ends a pacing wait
  bool tcp_sending_reported = false;
  bool tx_enabled = false;
  mac_address mac{};
  gmac_classifier_stage0 stage0;
  gmac_classifier_stage1 stage1;
  gmac_classifier_stage2 stage2;

  // ---- Receiving
  sZUVO_RTOS_MUTEX reader = zuvo_rtos_mutex_create("vgmac_reader");
  bool rx_enabled = false;
  vgmac_rx_handler rx_handler = nullptr;
  vgmac_error_cback error_cback = nullptr;
  void* owner = nullptr;  // the error callback's argument
  tcp_record_reader records;
  esp_sequence_window rx_sequence;
  bool replay_reported = false;
  std::atomic<bool> spi_mismatch_reported{false};

  // ---- Parking "vgmac_rx" and setting it going again
  std::atomic<uint32_t> park_requests{0};
  socket_waker waker;
  sZUVO_RTOS_EVENT rx_event = zuvo_rtos_event_create("vgmac_tcp_connect");

  sZUVO_RTOS_MUTEX peer_mutex = zuvo_rtos_mutex_create("vgmac_peer_address");
  socket_address peer;

  bool is_tcp() const { return transport == gmac_transport::tcp; }
  const char* transport_name() const { return is_tcp() ? "TCP" : "UDP"; }
  bool uses_transport_word() const { return !is_tcp() && transport_hdr; }
};

vgmac_cblk& vgmac();

inline constexpr uint32_t rx_may_start = 0x1;
inline constexpr uint32_t pacing_changed = 0x1;  // a new rate, or the sender is to stop

// Holds "vgmac_reader": for its lifetime "vgmac_rx" is at rest, outside the socket and the handler
// and without a descriptor. Afterwards the thread looks afresh at whether it has anything to read.
class parked_reader {
 public:
  explicit parked_reader(vgmac_cblk& cb) : cb_{cb} {
    ++cb_.park_requests;
    cb_.waker.wake();
    cb_.reader.lock();
    --cb_.park_requests;
  }
  parked_reader(const parked_reader&) = delete;
  parked_reader& operator=(const parked_reader&) = delete;
  ~parked_reader() {
    cb_.reader.unlock();
    zuvo_rtos_event_set(cb_.rx_event, rx_may_start);
  }

 private:
  vgmac_cblk& cb_;
};

// Registers "vgmac_rx".
void vgmac_init_fsm(vgmac_cblk& cb);

// These two need "vgmac_reader" held. The first sets the data socket's buffer sizes and options;
// the second closes both sockets and withdraws the crypt configuration.
eZUVO_ERR zuvo_vgmac_set_sock_opt(vgmac_cblk& cb);
eZUVO_ERR close_media_sockets(vgmac_cblk& cb);

}  // namespace zarko
