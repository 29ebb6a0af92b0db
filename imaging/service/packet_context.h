// The media context of an image packet, and distances between numbers that wrap.
//
//   word 0   0-14 index in the slice   15 end of slice   16-21 fsp   22-23 display   24-31 flight
//   word 1   0-5 frame   6 last slice of the frame   7 acknowledgement request   8-15 slice id
//            16-19 sub-session   20 cache preamble
//
// The flight is an encoder's own name for a slice; the transmit service sends 0 in its place.
#pragma once

#include <cstdint>

namespace zarko::img {

inline constexpr uint16_t last_packet_index = 255;

struct packet_context {
  static constexpr uint32_t end_of_slice_bit = 1u << 15;
  static constexpr uint32_t ack_request_bit = 1u << 7;

  uint32_t word0 = 0;
  uint32_t word1 = 0;

  uint16_t index() const { return word0 & 0x7FFF; }
  bool ends_slice() const { return word0 & end_of_slice_bit; }
  uint8_t fsp() const { return word0 >> 16 & 0x3F; }
  uint8_t display() const { return word0 >> 22 & 0x3; }
  uint8_t flight() const { return static_cast<uint8_t>(word0 >> 24); }

  bool asks_for_ack() const { return word1 & ack_request_bit; }
  uint8_t slice_id() const { return static_cast<uint8_t>(word1 >> 8); }
  uint8_t subsession() const { return word1 >> 16 & 0xF; }

  // What goes on the wire for an encoder's packet.
  packet_context stamped(uint8_t slice_id) const {
    return {word0 & 0x00FF'FFFF, (word1 & 0x1F'00FF) | uint32_t{slice_id} << 8};
  }
};

// How far a is ahead of b; negative when it is behind.
constexpr int seq_distance(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }
constexpr int slice_distance(uint8_t a, uint8_t b) { return static_cast<int8_t>(a - b); }

}  // namespace zarko::img
