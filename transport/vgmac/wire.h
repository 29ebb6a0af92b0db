// What the datapath puts around a media packet, all of it big-endian:
//
//   UDP   [transport word (4)]  packet
//   TCP   length (2), reserved (2), packet
//
//   packet, plain       protocol header (16), payload
//   packet, Salsa20/12  ESP header (16), encrypted { protocol header, payload, marker (4) }
//   packet, AES-GCM     ESP header (16), encrypted { protocol header, payload, 0 to 3 zeros, their
//                       count (1), next header (1) }, tag (16)
#pragma once

#include <array>
#include <cstdint>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {

inline constexpr uint32_t transport_word_size = 4;
inline constexpr uint32_t tcp_prefix_size = 4;
inline constexpr uint32_t protocol_hdr_size = 16;
inline constexpr uint32_t gcm_pad_trailer_size = 2;
inline constexpr uint32_t gcm_pad_unit = 4;

// A datagram or TCP record, all framing included, is at most this long.
inline constexpr uint32_t largest_datagram = 1600;

// The bytes that the cipher puts around the L bytes of a packet, inside the transport word or the
// TCP prefix.
struct packet_envelope {
  uint32_t esp_hdr = 0;
  uint32_t pad = 0;
  uint32_t pad_trailer = 0;
  uint32_t cipher_trailer = 0;

  uint32_t size() const { return esp_hdr + pad + pad_trailer + cipher_trailer; }
};

inline bool is_gcm(gmac_cipher cipher) {
  return cipher == gmac_cipher::aes_128_gcm || cipher == gmac_cipher::aes_256_gcm;
}

packet_envelope envelope_for(gmac_cipher cipher, uint32_t length);

// What goes in front of the cipher's part: the transport word over UDP, the prefix over TCP.
inline uint32_t outer_framing_size(bool transport_word, bool tcp) {
  if (tcp) return tcp_prefix_size;
  return transport_word ? transport_word_size : 0;
}

// In a descriptor, a packet lies behind a gap of 2 bytes and the Ethernet and IPv4 headers that a
// hardware MAC would send.
inline constexpr uint32_t frame_packet_offset = 36;
inline constexpr uint32_t frame_link_hdrs_size = 34;

inline constexpr uint32_t largest_received_packet = desc_large_size - frame_packet_offset;

// The UDP, IPv4 and Ethernet headers, which bandwidth figures include.
inline constexpr uint32_t wire_overhead = 42;

// Cuts a TCP stream into records. It keeps its place between reads, so the reading thread can be
// parked in the middle of a record.
class tcp_record_reader {
 public:
  enum class result { record, incomplete, too_long };

  // `record` stays valid until the next call of room().
  result next(byte_view& record);

  // Where the next bytes of the stream go, and how many were put there.
  byte_span room();
  void added(size_t count) { end_ += count; }

  size_t buffered() const { return end_ - start_; }
  void clear() { start_ = end_ = 0; }

 private:
  std::array<uint8_t, 16 * 1024> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// The ESP sequence numbers of one connection, compared serially so that they may wrap.
class esp_sequence_window {
 public:
  enum class verdict { newest, inside, too_old };

  verdict admit(uint32_t number);
  uint32_t highest() const { return highest_; }

 private:
  bool seen_any_ = false;
  uint32_t highest_ = 0;
};

}  // namespace zarko
