/*
 * Converts between packet bytes and the header, parity, coder state and volume structures. The
 * readers check a packet's length where they take a whole packet, while the coder state functions
 * take a bare pointer and rely on the caller for 5 bytes.
 */
#include "audio/codec/rtp.h"

namespace zarko {
namespace {

constexpr uint8_t version_mask = 0xC0;
constexpr uint8_t payload_type_mask = 0x7F;
constexpr int16_t loudest_level = 0x7FFF;

// The top value maps to the largest level; any other is scaled, and even -32,768 times 65,536 just
// fits 32 bits.
int32_t device_level(int16_t decibels) {
  return decibels == loudest_level ? INT32_MAX : int32_t{decibels} * 65536;
}

}  // namespace

std::optional<sZUVO_AUDIO_RTP_HDR> audio_rtp_header_valid(byte_view packet) {
  if (packet.size() < audio_header_size || (packet[0] & version_mask) != audio_header_version) {
    return std::nullopt;
  }
  // Bit 7 of the type byte is dropped, so 0x8A reads as type 10.
  return sZUVO_AUDIO_RTP_HDR{static_cast<uint8_t>(packet[1] & payload_type_mask),
                             load_le<uint16_t>(&packet[2]), load_le<uint32_t>(&packet[4])};
}

void write_audio_header(std::span<uint8_t, audio_header_size> to, const sZUVO_AUDIO_RTP_HDR& hdr) {
  to[0] = audio_header_version;
  to[1] = hdr.payload_type;
  store_le<uint16_t>(&to[2], hdr.sequence);
  store_le<uint32_t>(&to[4], hdr.timestamp);
  store_le<uint32_t>(&to[8], 0);
}

// Looks at the length alone; the caller has to know that this is a parity packet. packets_parity
// points into the packet, which must outlive it.
std::optional<parity_fields> parse_parity(byte_view packet) {
  if (packet.size() < parity_header_size) return std::nullopt;
  return parity_fields{load_le<uint16_t>(&packet[12]), load_le<uint16_t>(&packet[14]),
                       packet.subspan(parity_header_size)};
}

sZUVO_AUDIO_ADPCM_STATE read_adpcm_state(const uint8_t* from) {
  return {static_cast<int16_t>(load_le<uint16_t>(from)),
          static_cast<int16_t>(load_le<uint16_t>(from + 2)), from[4]};
}

void write_adpcm_state(uint8_t* to, const sZUVO_AUDIO_ADPCM_STATE& state) {
  store_le<uint16_t>(to, static_cast<uint16_t>(state.predicted));
  store_le<uint16_t>(to + 2, static_cast<uint16_t>(state.previous));
  to[4] = static_cast<uint8_t>(state.step_index);
}

// Low half left, high half right: 0xFFF6FFFA is -6 dB left and -10 dB right, or -393,216 and
// -655,360.
playback_volume volume_from_context(uint32_t word) {
  return {device_level(static_cast<int16_t>(word & 0xFFFF)),
          device_level(static_cast<int16_t>(word >> 16))};
}

}  // namespace zarko
