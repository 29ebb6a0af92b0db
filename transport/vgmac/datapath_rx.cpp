// The way in: the thread "vgmac_rx". A datagram is read straight into the descriptor that the media
// transport will get, and opened there. The thread holds "vgmac_reader" while it receives, leaves
// as soon as it is asked to park, and sleeps when there is nothing to read.
#include <algorithm>
#include <cstring>

#include "crypto/interface/crypto_interface.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "transport/vgmac/cblk.h"

namespace zarko {
namespace {

constexpr const char* receiver = "process_rx_path_zarko_sock";
constexpr uint32_t pause_without_descriptor_ms = 20;
constexpr uint32_t pause_after_error_ms = 1;

// The fields of the emulated IPv4 header that a receiver fills in, by frame offset.
constexpr size_t frame_ip_length_offset = 18;
constexpr size_t frame_ip_protocol_offset = 25;
constexpr uint8_t ip_protocol_esp = 50;
constexpr uint32_t ip_hdr_size = 20;

// A packet as it was read, at frame_packet_offset of its buffer.
struct arrival {
  uint32_t length = 0;
  uint32_t wire_bytes = 0;
  uint32_t transport_word = 0;
  socket_address source;
};

struct opened_packet {
  uint32_t length = 0;
  uint32_t classification = 0;
  bool newest = true;  // no packet of this connection had a higher ESP number
};

// ---- Reading. Neither transport waits here: ZUVO_SOCK_EWOULDBLOCK says that nothing is there yet.

size_t datagram_offset(bool with_transport_word) {
  return frame_packet_offset - (with_transport_word ? transport_word_size : 0);
}

eZUVO_SOCK_ERR read_datagram(vgmac_cblk& cb, byte_span frame, arrival& got) {
  const size_t read_at = datagram_offset(cb.uses_transport_word());
  size_t size = 0;
  if (const auto error =
          zuvo_sock_recvfrom(cb.socket, frame.subspan(read_at, largest_received_packet), size,
                             got.source, socket_flags::dont_wait)) {
    return error;
  }
  got.wire_bytes = static_cast<uint32_t>(size) + wire_overhead;

  // The flag as it stands now decides; it may have been set during the read.
  const bool with_word = cb.uses_transport_word();
  uint8_t* const datagram = &frame[datagram_offset(with_word)];
  if (datagram != &frame[read_at]) std::memmove(datagram, &frame[read_at], size);
  byte_reader in{{datagram, size}};
  if (with_word) got.transport_word = in.u32_be();
  got.length = in.overran() ? 0 : static_cast<uint32_t>(in.left());
  return ZUVO_SOCK_OK;
}

// The stream's end counts as a reset, and so does a record too long for a buffer: nothing after it
// could be trusted to be a prefix.
eZUVO_SOCK_ERR read_record(vgmac_cblk& cb, byte_span frame, arrival& got) {
  using enum tcp_record_reader::result;
  byte_view packet;
  for (auto result = cb.records.next(packet); result != record; result = cb.records.next(packet)) {
    if (result == too_long) return ZUVO_SOCK_ECONNRESET;
    size_t size = 0;
    if (const auto error =
            zuvo_sock_recv(cb.socket, cb.records.room(), size, socket_flags::dont_wait)) {
      return error;
    }
    if (size == 0) return ZUVO_SOCK_ECONNRESET;
    cb.records.added(size);
  }
  std::ranges::copy(packet, frame.begin() + frame_packet_offset);
  got.length = static_cast<uint32_t>(packet.size());
  got.wire_bytes = got.length + wire_overhead;
  return ZUVO_SOCK_OK;
}

eZUVO_ERR report_failure(const vgmac_cblk& cb) {
  if (cb.error_cback) cb.error_cback(cb.owner, 0);
  return ZUVO_ERR_FAILURE;
}

// Success means: read again.
eZUVO_ERR handle_read_error(vgmac_cblk& cb, eZUVO_SOCK_ERR error) {
  const char* const call = cb.is_tcp() ? "zuvo_sock_recv" : "zuvo_sock_recvfrom";
  const char* const text = zuvo_sock_error_string(error);
  switch (error) {
    case ZUVO_SOCK_EWOULDBLOCK:
      zuvo_sock_select(cb.socket, ZUVO_SOCK_EVENT_READ, ZUVO_RTOS_WAIT_FOREVER, &cb.waker);
      return ZUVO_SUCCESS;
    case ZUVO_SOCK_EMSGSIZE:
    case ZUVO_SOCK_ENOTCONN: return ZUVO_SUCCESS;
    case ZUVO_SOCK_ECONNREFUSED:
      if (zuvo_device_is_client) {
        ZUVO_LOG_INFO(VGMAC, "Ignoring %s() fail with - %s (%d)", call, text, error);
      }
      return ZUVO_SUCCESS;
    case ZUVO_SOCK_ECONNRESET:
      ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE,
                     "Peer has reset our connection.  Closing %s Zarko data socket.",
                     cb.transport_name());
      close_media_sockets(cb);
      return report_failure(cb);
    case ZUVO_SOCK_ENETRESET:
      if (cb.is_tcp()) break;
      ZUVO_LOG_DETAIL(VGMAC, "Ignoring anomalous socket error returned on UDP recv, %s.", text);
      return ZUVO_SUCCESS;
    default: break;
  }
  ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "%s() failed - %s (%d)!", call, text, error);
  return report_failure(cb);
}

// ---- Opening. ZUVO_ERR_NOT_FOUND is for what is not ours at all, and is dropped in silence.

eZUVO_ERR check_sequence(vgmac_cblk& cb, uint32_t number, opened_packet& opened) {
  const auto verdict = cb.rx_sequence.admit(number);
  opened.newest = verdict == esp_sequence_window::verdict::newest;
  if (verdict != esp_sequence_window::verdict::too_old) return ZUVO_SUCCESS;
  if (!std::exchange(cb.replay_reported, true)) {
    ZUVO_LOG_ERROR(
        VGMAC, ZUVO_ERR_FAILURE,
        "Negative sequence number detected. packet_sequence_number(%d), highest received sequence number(%d).",
        number, cb.rx_sequence.highest());
  }
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR strip_gcm_padding(gmac_cipher cipher, byte_view plain, uint32_t& length) {
  if (length < protocol_hdr_size + gcm_pad_trailer_size) return ZUVO_ERR_NOT_FOUND;
  const uint8_t pad = plain[length - gcm_pad_trailer_size];
  if (pad >= gcm_pad_unit) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "Detected bad AES-GCM-%d crypted pkt, pad_size=%d",
                   cipher == gmac_cipher::aes_128_gcm ? 128 : 256, pad);
    return ZUVO_ERR_FAILURE;
  }
  length -= pad + gcm_pad_trailer_size;
  return ZUVO_SUCCESS;
}

eZUVO_ERR decrypt(vgmac_cblk& cb, byte_span packet, opened_packet& opened) {
  if (packet.size() < esp_header_size + protocol_hdr_size) return ZUVO_ERR_NOT_FOUND;
  byte_reader esp{packet};
  const uint32_t spi = esp.u32_be();
  const uint32_t number = esp.u32_be();
  const sZUVO_ZARKO_DATA_CRYPT_CONFIG& crypt = cb.crypt;
  if (spi != crypt.rx_spi) {
    if (!cb.spi_mismatch_reported.exchange(true)) {
      ZUVO_LOG_ERROR(
          VGMAC, ZUVO_ERR_NOT_FOUND,
          "classify_and_decrypt: spi mismatch => packet spi(0x%04x) vs expected spi(0x%04x)", spi,
          crypt.rx_spi);
    }
    return ZUVO_ERR_NOT_FOUND;
  }

  if (const auto status =
          zuvo_crypto_esp_packet_decrypt_fn(*crypt.rx_cipher, packet, opened.length)) {
    ZUVO_LOG_ERROR(
        VGMAC, status,
        "zuvo_crypto_esp_packet_decrypt() failed for encryption type(%d) and mode(%d); packet_sequence_number(%d)",
        static_cast<int>(crypt.mode), crypt.legacy, number);
    return ZUVO_ERR_FAILURE;
  }
  if (const eZUVO_ERR status = check_sequence(cb, number, opened)) return status;
  return is_gcm(crypt.mode) ? strip_gcm_padding(crypt.mode, packet, opened.length) : ZUVO_SUCCESS;
}

eZUVO_ERR classify_and_decrypt(vgmac_cblk& cb, byte_span packet, opened_packet& opened) {
  opened.length = static_cast<uint32_t>(packet.size());
  if (cb.crypt.mode != gmac_cipher::none) {
    if (const eZUVO_ERR status = decrypt(cb, packet, opened)) return status;
  }
  if (opened.length < protocol_hdr_size) return ZUVO_ERR_NOT_FOUND;

  const std::optional classification = zuvo_vgmac_get_classification(packet[0]);
  if (!classification) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE,
                   "zuvo_vgmac_fsm thread_entry: Unknown media channel: %d!", packet[0]);
    return ZUVO_ERR_FAILURE;
  }
  opened.classification = *classification;
  ++cb.statistics.rx_accepted_packets[*classification];
  return ZUVO_SUCCESS;
}

// ---- Delivering

void follow_peer(vgmac_cblk& cb, const socket_address& source) {
  const std::scoped_lock lock{cb.peer_mutex};
  if (source == cb.peer) return;
  if (cb.peer.port == 0) {
    ZUVO_LOG_INFO(VGMAC, "=========> Peer address detected as %s:%d", to_string(source.ip).c_str(),
                  source.port);
  } else {
    ZUVO_LOG_INFO(VGMAC, "=========> Peer address changed to %s:%d", to_string(source.ip).c_str(),
                  source.port);
  }
  cb.peer = source;
}

void rebuild_frame_head(sZUVO_DESC& frame, uint32_t length) {
  frame.data_start[frame_ip_protocol_offset] = ip_protocol_esp;
  store<uint16_t, std::endian::native>(frame.data_start + frame_ip_length_offset,
                                       static_cast<uint16_t>(length + ip_hdr_size));
  frame.chain_length = static_cast<uint16_t>(length + frame_link_hdrs_size);
  frame.resize(frame_packet_offset + length);
}

// Leaves the buffer with the caller when the packet is dropped.
void deliver(vgmac_cblk& cb, desc_ptr& buffer, const arrival& got) {
  cb.statistics.rx_bytes += got.wire_bytes;
  if (!cb.started || !cb.crypto_configured) return;

  opened_packet opened;
  const byte_span packet = buffer->data().subspan(frame_packet_offset, got.length);
  if (const eZUVO_ERR status = classify_and_decrypt(cb, packet, opened)) {
    if (status != ZUVO_ERR_NOT_FOUND) {
      ZUVO_LOG_ERROR(VGMAC, status, "%s: classify_and_decrypt() failed!", receiver);
    }
    return;
  }
  // Anyone can replay a datagram, so only a new one may say where the peer is. That is noted before
  // the handler runs, which may prompt an answer.
  if (!cb.is_tcp() && opened.newest) follow_peer(cb, got.source);
  if (!cb.rx_handler) return;
  rebuild_frame_head(*buffer, opened.length);
  cb.rx_handler(std::move(buffer), got.transport_word, opened.classification, got.wire_bytes);
}

// ---- The thread

// A TCP host serves one connection: it takes the first and stops listening.
eZUVO_ERR accept_client(vgmac_cblk& cb) {
  socket_handle connection = invalid_socket;
  eZUVO_SOCK_ERR error = ZUVO_SOCK_EWOULDBLOCK;
  while (error == ZUVO_SOCK_EWOULDBLOCK || error == ZUVO_SOCK_ECONNABORTED) {
    error = zuvo_sock_select(cb.listener, ZUVO_SOCK_EVENT_READ, ZUVO_RTOS_WAIT_FOREVER, &cb.waker);
    if (error == ZUVO_SOCK_EINTR) return ZUVO_SUCCESS;
    if (!error) error = zuvo_sock_accept(cb.listener, connection);
  }
  if (error) {
    ZUVO_LOG_ERROR(VGMAC, error, "%s: zuvo_sock_accept() failed", receiver);
    return report_failure(cb);
  }
  ZUVO_LOG_INFO(VGMAC, "%s: Client connection accepted", receiver);

  const std::scoped_lock lock{cb.mutex};
  cb.socket = connection;
  cb.started = true;
  if (const eZUVO_SOCK_ERR status = zuvo_sock_socket_close(cb.listener.exchange(invalid_socket))) {
    ZUVO_LOG_ERROR(VGMAC, status, "%s: zuvo_sock_socket_close() for host TCP listen socket failed",
                   receiver);
  }
  if (const eZUVO_ERR status = zuvo_vgmac_set_sock_opt(cb)) {
    ZUVO_LOG_ERROR(VGMAC, status, "%s: zuvo_vgmac_set_sock_opt() failed", receiver);
  }
  return ZUVO_SUCCESS;
}

// Receives until the thread is asked to park or has no socket (success), or the socket fails.
eZUVO_ERR process_rx_path_zarko_sock(vgmac_cblk& cb) {
  if (cb.listener != invalid_socket) {
    if (const eZUVO_ERR status = accept_client(cb)) return status;
  }
  if (cb.socket == invalid_socket || (cb.is_tcp() && !cb.started)) return ZUVO_SUCCESS;
  if (cb.is_tcp() && zuvo_device_is_client) {
    ZUVO_LOG_DETAIL(VGMAC, "%s: connected to server", receiver);
  }

  const auto read = cb.is_tcp() ? read_record : read_datagram;
  desc_ptr buffer;
  while (cb.park_requests == 0) {
    if (!buffer) buffer = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    if (!buffer) {
      ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_NO_BUFFER,
                     "%s: failed to allocate a large descriptor for UDP datagram", receiver);
      zuvo_sock_select({}, pause_without_descriptor_ms, &cb.waker);
      continue;
    }
    arrival got;
    if (const eZUVO_SOCK_ERR error = read(cb, buffer->data(), got)) {
      if (const eZUVO_ERR status = handle_read_error(cb, error)) return status;
    } else {
      deliver(cb, buffer, got);
    }
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR receive_until_parked(vgmac_cblk& cb) {
  const std::scoped_lock reading{cb.reader};
  // Cleared before the requests are looked at, so no wake-up is lost.
  cb.waker.clear();
  if (cb.park_requests != 0 || !cb.rx_enabled) return ZUVO_SUCCESS;
  return process_rx_path_zarko_sock(cb);
}

[[noreturn]] void rx_thread_entry(vgmac_cblk& cb) {
  for (;;) {
    event_take(cb.rx_event, rx_may_start);
    while (const eZUVO_ERR status = receive_until_parked(cb)) {
      ZUVO_LOG_ERROR(VGMAC, status, "Zarko UDP Rx loop exited due to a socket error!");
      zuvo_rtos_thread_sleep(pause_after_error_ms);
    }
  }
}

}  // namespace

void vgmac_init_fsm(vgmac_cblk& cb) {
  zuvo_rtos_thread_create(
      {.name = "vgmac_rx", .stack_size = 2048, .entry = [&cb] { rx_thread_entry(cb); }});
}

}  // namespace zarko
