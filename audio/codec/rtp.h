// The packets of media channels 12 and 13, both ways: a 12-byte audio header, then a payload of
// one of a few types. All fields are little-endian.
//
//    0  version and flags: 0x40 (version 1 in bits 7-6)
//    1  payload type in bits 6-0
//    2  sequence number (2), one more for every packet sent, parity packets too
//    4  time stamp (4), in 48 kHz periods: where the payload's first sample lies in the stream
//    8  reserved (4)
//   12  payload
//
// A packet of 12 bytes stands for silence up to its time stamp. A parity packet (type 70) carries
// the exclusive-or of the packets since the previous one:
//
//   12  base sequence number (2): the group's first packet
//   14  exclusive-or of the group's packet lengths (2)
//   16  exclusive-or of the group's packets, each taken whole and counted as zero past its end
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio/codec/adpcm.h"
#include "runtime/bytes.h"

namespace zarko {

enum eZUVO_AUDIO_PAYLOAD_TYPE : uint8_t {
  RTP_MONO16KADPCM_PAYLOAD_TYPE = 6,
  RTP_MONO8KADPCM_PAYLOAD_TYPE = 7,
  RTP_MONO48K_PAYLOAD_TYPE = 10,
  RTP_STEREO48K_PAYLOAD_TYPE = 11,
  RTP_FEC_PAYLOAD_TYPE = 70,
  RTP_STEREO48KADPCM_PAYLOAD_TYPE = 71,
};

inline constexpr size_t audio_header_size = 12;
inline constexpr uint8_t audio_header_version = 0x40;
inline constexpr size_t parity_header_size = 16;
inline constexpr size_t adpcm_state_size = 5;

// The receiver rebuilds packets of at most this size.
inline constexpr size_t parity_protected_size = 1400;

struct sZUVO_AUDIO_RTP_HDR {
  uint8_t payload_type = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;

  bool operator==(const sZUVO_AUDIO_RTP_HDR&) const = default;
};

// The header of a packet of at least 12 bytes whose version bits are 01.
std::optional<sZUVO_AUDIO_RTP_HDR> audio_rtp_header_valid(byte_view packet);

void write_audio_header(std::span<uint8_t, audio_header_size> to, const sZUVO_AUDIO_RTP_HDR& hdr);

struct parity_fields {
  uint16_t base_sequence;
  uint16_t length_parity;
  byte_view packets_parity;
};

// None for a parity packet of fewer than 16 bytes: one of 12 is silence.
std::optional<parity_fields> parse_parity(byte_view packet);

// The 5-byte coder state of an ADPCM payload.
sZUVO_AUDIO_ADPCM_STATE read_adpcm_state(const uint8_t* from);
void write_adpcm_state(uint8_t* to, const sZUVO_AUDIO_ADPCM_STATE& state);

// Word 0 of a packet's media context on either channel: a level in decibels for each side.
struct playback_volume {
  int32_t left;  // in 1/65,536 dB, as the device takes them
  int32_t right;

  bool operator==(const playback_volume&) const = default;
};

playback_volume volume_from_context(uint32_t word);

}  // namespace zarko
