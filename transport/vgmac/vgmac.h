// The virtual GMAC: the software stand-in for the Ethernet MAC of the hardware endpoints. It owns
// the session's one media socket (UDP or TCP), the peer's address and the "registers" that the
// media transport programs, and it carries every media packet: framing, protection and pacing on
// the way out; checking, opening and classification, on its thread "vgmac_rx", on the way in.
//
// Control calls come from the media transport's threads. Those marked [parks] first bring
// "vgmac_rx" to rest, so they wait for a running receive handler: never call them from the handler
// or the error callback, and first end any wait that the handler may be in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/desc.h"
#include "runtime/status.h"
#include "transport/socket/address.h"

namespace zarko {

struct sZUVO_CRYPTO_CIPHER;

using mac_address = std::array<uint8_t, 6>;

// ---- Life cycle

enum class gmac_transport : uint32_t { udp = 0, tcp = 1 };

// Once, at start-up: registers "vgmac_rx" and loads the packet filter when there is one.
eZUVO_ERR zuvo_gmac_init(gmac_transport transport);

// The system manager opens the GMAC once. ZUVO_ERR_NOT_READY in the wrong state.
eZUVO_ERR zuvo_vgmac_open();
eZUVO_ERR zuvo_vgmac_close();

// ---- The media socket

// Chooses the local interface (the one with `address`, else the first usable one) and records it
// in zarko.ip_address, zarko.mac_addr and zarko.subnet_mask.
eZUVO_ERR vgmac_select_interface(std::optional<std::string_view> address);

// Called on "vgmac_rx" when the socket has failed or the peer has reset it; the event is 0.
using vgmac_error_cback = void (*)(void* argument, uint32_t event);

// Binds the first free port of [base_port, base_port + port_range). With a base port of 0 the
// socket stays unbound and `port` is 0. [parks]
eZUVO_ERR zuvo_vgmac_open_zarko_sock(uint16_t base_port, uint32_t port_range, uint16_t& port,
                                     eZUVO_SOCK_FAMILY family, std::string_view local_address,
                                     vgmac_error_cback error_cback, void* argument);

// Names the peer (a TCP client also connects to it) and clears the statistics. A failure closes
// the socket. [parks]
eZUVO_ERR zuvo_vgmac_connect_zarko_sock(uint16_t peer_port, eZUVO_SOCK_FAMILY family,
                                        std::string_view peer_address);

// Closes whatever sockets are open, ending a send that is blocked or pacing. On return the
// datapath holds no descriptor and no cipher object, and touches none until the next
// zuvo_gmac_crypt_config. Needs the GMAC open. [parks]
eZUVO_ERR zuvo_vgmac_close_zarko_sock();

// False after a close, a failed connect, and a reset by the peer.
bool zuvo_vgmac_zarko_sock_is_open();

// ---- Registers

// Both need the GMAC open. Transmit enable is only recorded. While receive is disabled the socket
// is not read and the handler does not run. [zuvo_gmac_enable_rx parks]
eZUVO_ERR zuvo_gmac_enable_tx(bool enable);
eZUVO_ERR zuvo_gmac_enable_rx(bool enable);

eZUVO_ERR zuvo_gmac_set_mac_address(const mac_address& address);
eZUVO_ERR zuvo_gmac_get_mac_address(mac_address& address);

enum class gmac_cipher : uint32_t { none = 0, aes_128_gcm = 1, salsa20_12 = 2, aes_256_gcm = 3 };

struct sZUVO_ZARKO_DATA_CRYPT_CONFIG {
  bool legacy = false;  // keys from the capability records, not from key-state blobs; for logs
  gmac_cipher mode = gmac_cipher::none;
  // Borrowed until the socket closes, the next configuration, or their release.
  sZUVO_CRYPTO_CIPHER* tx_cipher = nullptr;
  sZUVO_CRYPTO_CIPHER* rx_cipher = nullptr;
  uint32_t rx_spi = 0;  // as a number: the big-endian value of a packet's first four bytes
};

// Also forgets the ESP sequence numbers seen. ZUVO_ERR_NOT_SUPPORTED for an unknown mode. [parks]
eZUVO_ERR zuvo_gmac_crypt_config(const sZUVO_ZARKO_DATA_CRYPT_CONFIG& config);

// Withdraws the configuration and leaves the socket open. On return neither packet thread touches
// the cipher objects, so they may be deleted. [parks]
void zuvo_vgmac_release_ciphers();

// Whether datagrams carry the transport word. Over TCP they never do, whatever is set here.
eZUVO_ERR zuvo_gmac_set_transport_hdr(bool enable);

// The hardware classifier's stages. They are recorded only: in software a packet is classified by
// its media-channel byte.
struct gmac_classifier_match {
  uint32_t value = 0;
  uint32_t mask = 0;
};
struct gmac_classifier_stage0 {
  bool enable = false;
  gmac_classifier_match match;
};
struct gmac_classifier_stage1 {
  gmac_classifier_match ip_protocol;
  gmac_classifier_match ip_address;
};
struct gmac_classifier_stage2 {
  std::array<gmac_classifier_match, 3> entries;
};
eZUVO_ERR zuvo_gmac_classifier_stage0_config(const gmac_classifier_stage0& stage);
eZUVO_ERR zuvo_gmac_classifier_stage1_config(const gmac_classifier_stage1& stage);
eZUVO_ERR zuvo_gmac_classifier_stage2_config(const gmac_classifier_stage2& stage);

// ---- Packets

// The longest packet, protocol header and payload with their padding, whose datagram or TCP record
// fits the buffers, with the framing of the cipher, of the transport word (which only UDP datagrams
// carry) and of the TCP prefix. A datagram or record is sent only up to 1,600 bytes, and read only
// up to 1,564: a UDP datagram with its transport word, a TCP record after its prefix. The datapath
// refuses anything longer as too long for its buffer. Not every length up to this one is carried:
// AES-GCM takes only a packet that, with the ESP header and the padding trailer, fills whole
// blocks of 16 bytes, and refuses the others when it encrypts them. The media transport takes its
// limit from here and pads its packets to whole blocks, so that the longest it sends with AES-GCM
// is 1,516 bytes, where this gives 1,530 (1,526 with the transport word).
uint32_t zuvo_vgmac_largest_packet(gmac_cipher cipher, bool transport_word, bool tcp);

// The classification (0 to 9) by which a media channel's packets are routed; none for a byte that
// is no media channel.
std::optional<uint32_t> zuvo_vgmac_get_classification(uint8_t media_chan);

// Called on "vgmac_rx" for each packet that opened. `packet` is one large descriptor whose data
// starts at frame offset 0 (the buffer's start), with the protocol header, which is always whole,
// at offset 36 and byte 25 set to 50. Its chain length is 50 + payload + padding. The transport
// word is 0 when there is none.
using vgmac_rx_handler = void (*)(desc_ptr packet, uint32_t transport_word, uint32_t classification,
                                  uint32_t wire_bytes);
eZUVO_ERR zuvo_vgmac_register_rx_handler(vgmac_rx_handler handler);  // [parks]

// The pacing rates in bytes per millisecond: one bounds bursts of about 20 ms, the other the
// average over about 60 ms. Either at 0 turns pacing off. Takes no lock.
void zuvo_vgmac_set_tx_rates(uint32_t burst_rate, uint32_t average_rate);

// Protects and sends one packet, then sleeps as pacing demands. The chain stays the caller's. Its
// first descriptor points at frame offset 2 and holds the whole frame header; its chain length is
// 50 + payload + padding; bit 0 of its media context asks for protection. Before the peer is known
// nothing is sent, and the result is success with 0 wire bytes.
eZUVO_ERR zuvo_vgmac_encrypt_and_send(const sZUVO_DESC& packet, uint32_t transport_value,
                                      uint32_t& wire_bytes);

// ---- The optional packet filter

bool zuvo_vgmac_pth_filter_present();

// Receives the filter's notifications for the media port, on a thread of the filter's. `argument`
// is the one given to zuvo_vgmac_open_zarko_sock.
using vgmac_pth_notify_cback = eZUVO_ERR (*)(void* argument, uint32_t spi);
void zuvo_vgmac_set_pth_notify_cback(vgmac_pth_notify_cback callback);

// ---- Statistics lines. Both read the media transport's totals: do not hold "bw_mutex".

void zuvo_vgmac_log_session_stats(uint32_t duration_ms);
void zuvo_vgmac_log_frame_stats();

}  // namespace zarko
