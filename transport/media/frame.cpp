// Reading and writing the frame header. frame.h has the layout.
#include "transport/media/frame.h"

#include <algorithm>
#include <atomic>

namespace zarko {
namespace {

constexpr size_t ipv4_offset = 16;
constexpr size_t total_length_offset = 18;
constexpr size_t identification_offset = 20;
constexpr size_t ip_protocol_offset = 25;
constexpr size_t checksum_offset = 26;
constexpr size_t protocol_hdr_offset = 36;

constexpr uint16_t ether_type_ipv4 = 0x0800;
constexpr uint8_t ipv4_without_options = 0x45;
constexpr uint16_t dont_fragment = 0x4000;
constexpr uint8_t time_to_live = 128;
constexpr uint8_t ip_protocol_esp = 50;

constexpr size_t cipher_block = 16;
constexpr size_t encrypted_remainder = 12;
constexpr uint32_t datagram_overhead = 96;

std::atomic<uint16_t> next_identification{0};

// RFC 791, over a header whose checksum field is zero.
uint16_t ipv4_checksum(frame_view frame) {
  uint32_t sum = 0;
  for (size_t at = ipv4_offset; at < protocol_hdr_offset; at += 2)
    sum += load_be<uint16_t>(&frame[at]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The longest payload of at most `room` bytes that needs no padding when it is encrypted.
uint32_t longest_encrypted_within(uint32_t room) {
  return room - (room - encrypted_remainder) % cipher_block;
}

}  // namespace

sZUVO_ZARKO_DATA_PROTOCOL_HDR read_protocol_hdr(frame_view frame) {
  byte_reader in{frame.subspan(protocol_hdr_offset)};
  return {.media_chan = eZUVO_ZARKO_DATA_MEDIA_CHAN{in.u8()},
          .flags = in.u8(),
          .padding = in.u8(),
          .selective_ack = in.u8(),
          .seq_num = in.u16_be(),
          .ack_num = in.u16_be(),
          .word0 = in.u32_be(),
          .word1 = in.u32_be()};
}

void write_protocol_hdr(frame_span frame, const sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr) {
  byte_writer out{frame.subspan(protocol_hdr_offset)};
  out.u8(hdr.media_chan);
  out.u8(hdr.flags);
  out.u8(hdr.padding);
  out.u8(hdr.selective_ack);
  out.u16_be(hdr.seq_num);
  out.u16_be(hdr.ack_num);
  out.u32_be(hdr.word0);
  out.u32_be(hdr.word1);
}

std::optional<media_packet> zuvo_mgmt_zarko_data_protocol_decode(byte_view frame) {
  if (frame.size() < media_frame_hdr_size || frame[ip_protocol_offset] != ip_protocol_esp) {
    return std::nullopt;
  }
  const auto hdr = read_protocol_hdr(frame.first<media_frame_hdr_size>());
  const byte_view padded = frame.subspan(media_frame_hdr_size);
  if (hdr.padding > padded.size()) return std::nullopt;
  return media_packet{hdr, padded.first(padded.size() - hdr.padding)};
}

sZUVO_ZARKO_DATA_FRAME_HDR zuvo_mgmt_zarko_data_protocol_init_hdr(const frame_endpoint& destination,
                                                                  const frame_endpoint& source) {
  sZUVO_ZARKO_DATA_FRAME_HDR frame{};
  byte_writer out{frame};
  out.zeros(media_frame_gap);
  out.bytes(destination.enet_addr);
  out.bytes(source.enet_addr);
  out.u16_be(ether_type_ipv4);
  out.u8(ipv4_without_options);
  out.zeros(5);  // type of service, total length, identification
  out.u16_be(dont_fragment);
  out.u8(time_to_live);
  out.u8(ip_protocol_esp);
  out.zeros(2);  // checksum
  out.bytes(source.ipv4_addr);
  out.bytes(destination.ipv4_addr);
  return frame;
}

void zuvo_mgmt_zarko_data_protocol_encode(frame_span frame, frame_view frame_template,
                                          const sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr,
                                          size_t payload_size) {
  std::ranges::copy(frame_template, frame.begin());
  store_be<uint16_t>(&frame[identification_offset], next_identification.fetch_add(2));
  zuvo_mgmt_zarko_data_protocol_set_total_length(frame, payload_size);
  write_protocol_hdr(frame, hdr);
}

void zuvo_mgmt_zarko_data_protocol_set_total_length(frame_span frame, size_t payload_size) {
  const size_t total_length = media_frame_hdr_size - ipv4_offset + payload_size;
  store_be<uint16_t>(&frame[total_length_offset], static_cast<uint16_t>(total_length));
  store_be<uint16_t>(&frame[checksum_offset], 0);
  store_be<uint16_t>(&frame[checksum_offset], ipv4_checksum(frame));
}

uint8_t payload_padding(size_t payload_size, bool encrypting) {
  if (encrypting) return static_cast<uint8_t>((encrypted_remainder - payload_size) % cipher_block);
  return static_cast<uint8_t>(min_plain_payload - std::min(payload_size, min_plain_payload));
}

uint32_t payload_size_for_mtu(uint32_t mtu) {
  return longest_encrypted_within(mtu - datagram_overhead);
}

uint32_t largest_payload_within(uint32_t largest_packet, bool encrypting) {
  const uint32_t room = largest_packet - (media_frame_hdr_size - protocol_hdr_offset);
  return encrypting ? longest_encrypted_within(room) : room;
}

frame_ctxt zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame_view frame) {
  const auto hdr = read_protocol_hdr(frame);
  return {hdr.seq_num, hdr.word0, hdr.word1};
}

void zuvo_mgmt_zarko_data_protocol_set_media_ctxt(frame_span frame, uint32_t word0,
                                                  uint32_t word1) {
  auto hdr = read_protocol_hdr(frame);
  hdr.word0 = word0;
  hdr.word1 = word1;
  write_protocol_hdr(frame, hdr);
}

uint8_t zuvo_mgmt_zarko_data_protocol_get_padding(frame_view frame) {
  return read_protocol_hdr(frame).padding;
}

void zuvo_mgmt_zarko_data_protocol_set_padding(frame_span frame, uint8_t padding) {
  auto hdr = read_protocol_hdr(frame);
  hdr.padding = padding;
  write_protocol_hdr(frame, hdr);
}

}  // namespace zarko
