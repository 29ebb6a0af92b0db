// The 52-byte header in front of every media packet. All fields are big-endian.
//
//    0  gap (2)            so that the IPv4 header is aligned
//    2  Ethernet (14)      } the frame that a hardware MAC would see;
//   16  IPv4 (20)          } it never leaves the machine
//   36  channel, flags, padding length, selective-acknowledgement byte
//   40  sequence number (2), acknowledgement number (2)
//   44  media context word 0 (4), word 1 (4)
//   52  payload, then padding
//
// A descriptor's length counts from offset 2. Nothing here takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "transport/media/media_chan.h"

namespace zarko {

inline constexpr size_t media_frame_hdr_size = 52;
inline constexpr size_t media_frame_gap = 2;
// What a descriptor's length counts before the payload.
inline constexpr size_t media_frame_overhead = media_frame_hdr_size - media_frame_gap;

using sZUVO_ZARKO_DATA_FRAME_HDR = std::array<uint8_t, media_frame_hdr_size>;
using frame_span = std::span<uint8_t, media_frame_hdr_size>;
using frame_view = std::span<const uint8_t, media_frame_hdr_size>;

// The header of a packet that a transmit or receive service is given.
inline frame_span frame_of(const sZUVO_DESC& packet) {
  return frame_span{packet.buffer_start, media_frame_hdr_size};
}

enum media_packet_flag : uint8_t {
  packet_sequenced = 0x1,
  packet_has_ack = 0x2,
  packet_asks_for_ack = 0x4,  // its sender has seen packets out of sequence
  packet_application = 0x8,
};

// Word 0 of an application packet; word 1 is its argument.
enum eZUVO_ZARKO_DATA_APP_PKT : uint32_t {
  ZUVO_ZARKO_DATA_APP_PKT_PING = 0x2,         // the sender's millisecond clock
  ZUVO_ZARKO_DATA_APP_PKT_PONG = 0x4,         // the PING's argument
  ZUVO_ZARKO_DATA_APP_PKT_LOSS_REPORT = 0x8,  // packets lost since the last report
  ZUVO_ZARKO_DATA_APP_PKT_SLEEP = 0x10,
  ZUVO_ZARKO_DATA_APP_PKT_PEER_NOTIFY = 0x20,  // 0, or a bandwidth ceiling in kB/s
  ZUVO_ZARKO_DATA_APP_PKT_RATE_REPORT = 0x40,  // the receive rate in kB/s
  ZUVO_ZARKO_DATA_APP_PKT_INVITE = 0x100,
  ZUVO_ZARKO_DATA_APP_PKT_INVITE_OK = 0x200,
  ZUVO_ZARKO_DATA_APP_PKT_BYE = 0x400,  // the disconnect cause
  ZUVO_ZARKO_DATA_APP_PKT_BYE_OK = 0x800,
  ZUVO_ZARKO_DATA_APP_PKT_NO_ECN_SUPPORT = 0x1000,
};

struct sZUVO_ZARKO_DATA_PROTOCOL_HDR {
  eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan{};
  uint8_t flags = 0;
  uint8_t padding = 0;
  uint8_t selective_ack = 0;  // see selective_ack.h
  uint16_t seq_num = 0;
  uint16_t ack_num = 0;  // the highest number received in order
  uint32_t word0 = 0;
  uint32_t word1 = 0;

  bool has(media_packet_flag flag) const { return flags & flag; }
  bool is_standalone_ack() const { return !has(packet_sequenced) && !has(packet_application); }
};

// ---- Receiving

struct media_packet {
  sZUVO_ZARKO_DATA_PROTOCOL_HDR hdr;
  byte_view payload;  // without the padding
};

// Parses a whole frame, from its gap to its padding. None when it is not one of ours, or is
// shorter than its header and padding.
std::optional<media_packet> zuvo_mgmt_zarko_data_protocol_decode(byte_view frame);

// ---- Sending

struct frame_endpoint {
  std::array<uint8_t, 6> enet_addr{};
  std::array<uint8_t, 4> ipv4_addr{};
};

// The part that all frames of a connection share.
sZUVO_ZARKO_DATA_FRAME_HDR zuvo_mgmt_zarko_data_protocol_init_hdr(const frame_endpoint& destination,
                                                                  const frame_endpoint& source);

// The payload size includes the padding.
void zuvo_mgmt_zarko_data_protocol_encode(frame_span frame, frame_view frame_template,
                                          const sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr,
                                          size_t payload_size);

// Encrypted payloads are 12 modulo 16 bytes long, which with the protocol header and the cipher's
// trailer fills whole blocks. Plain ones are at least 6.
inline constexpr size_t min_plain_payload = 6;
uint8_t payload_padding(size_t payload_size, bool encrypting);

// The largest payload that needs no padding and fits a datagram of the MTU.
uint32_t payload_size_for_mtu(uint32_t mtu);

// The longest payload that, with its padding and the protocol header, is at most `largest_packet`
// bytes long; encrypted, the longest that needs no padding, so that the packet fills whole blocks.
uint32_t largest_payload_within(uint32_t largest_packet, bool encrypting);

// ---- Single fields of a frame that is already encoded

struct frame_ctxt {
  uint16_t seq_num;
  uint32_t word0;
  uint32_t word1;
};

frame_ctxt zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame_view frame);
void zuvo_mgmt_zarko_data_protocol_set_media_ctxt(frame_span frame, uint32_t word0, uint32_t word1);
uint8_t zuvo_mgmt_zarko_data_protocol_get_padding(frame_view frame);
void zuvo_mgmt_zarko_data_protocol_set_padding(frame_span frame, uint8_t padding);
void zuvo_mgmt_zarko_data_protocol_set_total_length(frame_span frame, size_t payload_size);

sZUVO_ZARKO_DATA_PROTOCOL_HDR read_protocol_hdr(frame_view frame);
void write_protocol_hdr(frame_span frame, const sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr);

}  // namespace zarko
