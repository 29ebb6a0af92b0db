// The way out: a packet is copied once, from its chain into the transmit buffer, framed and
// encrypted there, sent, and then paid for. All of it runs under "vgmac".

#include "crypto/interface/crypto_interface.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "transport/vgmac/cblk.h"

namespace zarko {
namespace {

// Sends one packet per call: the public entry takes the mutex, has the packet laid out in the
// shared transmit buffer and passed to the socket as a UDP datagram or a TCP record, then counts
// it and, over UDP, waits for the pacer. The framed bytes are a view into that buffer, so they
// hold only until the mutex is released. The send functions add up wire_bytes, which feeds both
// the statistics and the pacing.
constexpr const char* sender = "zuvo_vgmac_copy_encrypt_and_send_desc";
constexpr uint32_t transport_word_present = 0x80000000;
constexpr uint32_t asks_for_protection = 0x1;

// Builds the datagram or TCP record in the transmit buffer; empty on failure.
byte_view frame_packet(vgmac_cblk& cb, const sZUVO_DESC& packet, uint32_t transport_value,
                       gmac_cipher cipher) {
  // The media channel is read directly from the first buffer, so that buffer must reach one byte
  // past the link headers. The second test keeps the subtraction for length above zero, and the
  // third ensures the chain really holds the bytes it claims.
  if (packet.size() < frame_link_hdrs_size + 1 || packet.chain_length <= frame_link_hdrs_size ||
      zuvo_desc_get_chain_length(packet) < packet.chain_length) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_desc_copy_buffer() failed to copy partial!");
    return {};
  }
  const uint8_t* const plain = packet.data_start + frame_link_hdrs_size;
  const uint8_t media_chan = plain[0];
  const uint32_t length = packet.chain_length - frame_link_hdrs_size;
  const packet_envelope around = envelope_for(cipher, length);
  const uint32_t protected_size = length + around.size();

  // The limit applies to the payload before framing. Checking it before anything is written is
  // what lets the later assertion on the writer hold.
  if (length > zuvo_vgmac_largest_packet(cipher, cb.transport_hdr, cb.is_tcp())) {
    const uint32_t wire_size =
        outer_framing_size(cb.uses_transport_word(), cb.is_tcp()) + protected_size;
    if (cipher == gmac_cipher::none) {
      ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "tx_buf is too small! (%d)", wire_size);
    } else {
      ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "tx_buf is too small! (%d pad=%d chan=%d)", wire_size,
                     around.pad, media_chan);
    }
    return {};
  }
  byte_writer out{cb.tx_buffer};
  if (cb.is_tcp()) {
    // The length covers what follows this four-byte prefix, not the prefix itself: a
    // protected_size of 300 goes out as 01 2C 00 00.
    out.u16_be(static_cast<uint16_t>(protected_size));
    out.u16_be(0);
  } else if (cb.uses_transport_word()) {
    // The top bit is set whatever the caller passed: 0x5 is sent as 80 00 00 05.
    out.u32_be(transport_value | transport_word_present);
  }
  // Only this area is encrypted; the record prefix or transport word before it stays readable to
  // the receiver.
  const byte_span area = out.reserve(protected_size);
  ZUVO_ASSERT(!out.overran());

  byte_writer inner{area.subspan(around.esp_hdr)};
  zuvo_desc_copy_buffer(inner.reserve(length), plain);
  if (cipher == gmac_cipher::none) return out.written();
  if (is_gcm(cipher)) {
    // The receiver finds the pad count just before the last byte and strips that many bytes plus
    // the trailer. A pad of 3 is written as 00 00 00 03 00.
    inner.zeros(around.pad);
    inner.u8(static_cast<uint8_t>(around.pad));
    inner.u8(0);  // next header
  }
  // A channel number beyond the table is counted in slot 0, which keeps the index in range.
  ++cb.statistics.tx_protected_packets[media_chan < media_chan_count ? media_chan : 0];
  // The length excludes the cipher's trailer, although area already has room for it at the end.
  uint32_t esp_length = protected_size - around.cipher_trailer;
  if (const auto status =
          zuvo_crypto_esp_packet_encrypt_fn(*cb.crypt.tx_cipher, area, esp_length)) {
    ZUVO_LOG_ERROR(VGMAC, status, "zuvo_crypto_esp_packet_encrypt() failed!");
    return {};
  }
  return out.written();
}

eZUVO_SOCK_ERR send_record(vgmac_cblk& cb, byte_view record, uint32_t& wire_bytes) {
  if (!zuvo_device_is_client && !std::exchange(cb.tcp_sending_reported, true)) {
    ZUVO_LOG_DETAIL(VGMAC, "%s: Accepted Client. Now sending packets", sender);
  }
  // A short send resumes where it stopped, because the peer would otherwise take the next record's
  // bytes for the rest of this one.
  while (!record.empty()) {
    size_t sent = 0;
    if (const eZUVO_SOCK_ERR error = zuvo_sock_send(cb.socket, record, sent)) {
      ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE,
                     "zuvo_vgmac_copy_encrypt_and_send_desc() [sub-part] failed - %s (%d)!",
                     zuvo_sock_error_string(error), error);
      return error;
    }
    if (sent < record.size()) {
      ZUVO_LOG_DETAIL(VGMAC, "%s(): sent only %d out of %d. Sending rest of it", sender,
                      static_cast<int>(sent), static_cast<int>(record.size()));
    }
    // Overhead is charged per send call: 1000 bytes taken as 600 and 400 add 1000 plus twice
    // wire_overhead.
    wire_bytes += static_cast<uint32_t>(sent) + wire_overhead;
    record = record.subspan(sent);
  }
  return ZUVO_SOCK_OK;
}

// Returns a copy, so the peer mutex is not held during the send and the receiving thread can
// update the peer meanwhile.
socket_address destination(vgmac_cblk& cb) {
  const std::scoped_lock lock{cb.peer_mutex};
  if (cb.family == ZUVO_AF_INET6 && cb.peer.ip.family == ZUVO_AF_INET) {
    constexpr int ipv4_socket_address_size = 16;
    const auto& bytes = cb.peer.ip.bytes;
    ZUVO_LOG_CRITICAL(VGMAC, ZUVO_ERR_FAILURE,
                      "%s() send to IPv4 <=> (Fake IPV6). %d.%d.%d.%d:%d - v%d (length %d)", sender,
                      bytes[0], bytes[1], bytes[2], bytes[3], cb.peer.port, ZUVO_AF_INET,
                      ipv4_socket_address_size);
    // Stored back, so later packets skip this branch and its log line until an IPv4 peer is set
    // again.
    cb.peer.ip = to_ipv4_mapped(cb.peer.ip);
  }
  return cb.peer;
}

eZUVO_SOCK_ERR send_datagram(vgmac_cblk& cb, byte_view datagram, uint32_t& wire_bytes) {
  size_t sent = 0;
  const eZUVO_SOCK_ERR error = zuvo_sock_sendto(cb.socket, datagram, sent, destination(cb));
  if (error) {
    ZUVO_LOG_ERROR(
        VGMAC, error,
        "%s:  zuvo_sock_sendto failed - UDP datagram size to send is %d; number of bytes sent: %d",
        sender, static_cast<int>(datagram.size()), static_cast<int>(sent));
  }
  // After a failure sent is still 0, so only wire_overhead is added.
  wire_bytes += static_cast<uint32_t>(sent) + wire_overhead;
  return error;
}

eZUVO_ERR zuvo_vgmac_copy_encrypt_and_send_desc(vgmac_cblk& cb, const sZUVO_DESC& packet,
                                                uint32_t transport_value, uint32_t& wire_bytes) {
  // The socket changes only with both direction mutexes held, so this check stays valid until the
  // send is over.
  if (cb.socket == invalid_socket) {
    ZUVO_LOG_CRITICAL(VGMAC, ZUVO_ERR_FAILURE, "%s() not sending; %s socket is closing.", sender,
                      cb.transport_name());
    return ZUVO_ERR_FAILURE;
  }
  // Without a configuration, a packet that asks for protection must not leave in the clear.
  const bool protect = packet.user_word & asks_for_protection;
  if (protect && !cb.crypto_configured) return ZUVO_SUCCESS;

  const byte_view framed =
      frame_packet(cb, packet, transport_value, protect ? cb.crypt.mode : gmac_cipher::none);
  if (framed.empty()) return ZUVO_ERR_FAILURE;
  const eZUVO_SOCK_ERR error =
      cb.is_tcp() ? send_record(cb, framed, wire_bytes) : send_datagram(cb, framed, wire_bytes);
  if (error == ZUVO_SOCK_OK) return ZUVO_SUCCESS;

  // A socket that cannot take the data now counts as packet loss, which the caller sees as
  // success.
  const bool drop = error == ZUVO_SOCK_EWOULDBLOCK;
  ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "%s: send failed - %s (%d)! Action: %s", sender,
                 zuvo_sock_error_string(error), error,
                 drop ? "Dropping packet" : "returning error!");
  return drop ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

// Waits until the budgets cover the packet. A new rate or a close ends the wait at once.
void pace(vgmac_cblk& cb, uint32_t wire_bytes) {
  // A close must clear started before it signals the event; otherwise the loop reads the old value
  // and waits again. Each pass asks the pacer afresh with the current rates and clock, so an early
  // wake-up never lets an unpaid packet through while started holds.
  while (cb.started) {
    const uint32_t wait_ms = cb.pacing.pay(wire_bytes, cb.rates, zuvo_rtos_clock_get_ms());
    if (wait_ms == 0) return;
    event_take(cb.pacing_event, pacing_changed, wait_ms);
  }
}

}  // namespace

eZUVO_ERR zuvo_vgmac_encrypt_and_send(const sZUVO_DESC& packet, uint32_t transport_value,
                                      uint32_t& wire_bytes) {
  // Set first, so the caller reads 0 when the packet is dropped before sending.
  wire_bytes = 0;
  vgmac_cblk& cb = vgmac();
  const std::scoped_lock lock{cb.mutex};
  if (!cb.started) return ZUVO_SUCCESS;
  const eZUVO_ERR status =
      zuvo_vgmac_copy_encrypt_and_send_desc(cb, packet, transport_value, wire_bytes);
  cb.statistics.tx_bytes += wire_bytes;
  if (!cb.is_tcp()) pace(cb, wire_bytes);
  return status;
}

}  // namespace zarko
