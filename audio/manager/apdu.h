// The HD-audio control APDUs on the fcc, user type 3: up to three big-endian words, a type, a
// subtype and a value, as long as the type needs.
//
//   type 0x50, 0x51   4 bytes, no fields; ignored
//   type 0x52         12 bytes: microphone control (START, STOP, mute, boost, volume) and its level
//   type 0x53         8 bytes: standby request (start, stop), client to server
//   type 0x54         8 bytes: standby reply (on, off), server to client
//
// The server sends 0x52; the client sends 0x53 and receives 0x54. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "runtime/bytes.h"

namespace zarko::hda {

enum eZUVO_MGMT_HDA_APDU_TYPE : uint32_t {
  MGMT_HDA_APDU_TYPE_P = 0x50,
  MGMT_HDA_APDU_TYPE_Q = 0x51,
  MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL = 0x52,
  MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ = 0x53,
  MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY = 0x54,
};

enum eZUVO_MGMT_HDA_AUDIO_INPUT_CTRL : uint32_t {
  MGMT_HDA_AUDIO_INPUT_CTRL_START = 0,
  MGMT_HDA_AUDIO_INPUT_CTRL_STOP = 1,
  MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_ON = 2,
  MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_OFF = 3,
  MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_ON = 4,
  MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_OFF = 5,
  MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME = 6,
};

enum eZUVO_MGMT_HDA_STANDBY : uint32_t {
  MGMT_HDA_STANDBY_MODE_REQ_START = 0,
  MGMT_HDA_STANDBY_MODE_REQ_STOP = 1,
  MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON = 0,
  MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_OFF = 1,
};

inline constexpr size_t hda_apdu_max_size = 12;

struct sZUVO_MGMT_HDA_APDU {
  uint32_t type = 0;
  uint32_t subtype = 0;
  int32_t value = 0;  // the microphone level of CHANGE_MIC_VOLUME, in 1/65,536 dB

  bool operator==(const sZUVO_MGMT_HDA_APDU&) const = default;
};

// The length of an APDU of this type; 0 for a type outside the table.
size_t hda_apdu_length(uint32_t type);

// The APDU's bytes, in `out`; empty for a type or subtype outside the table, which is not sent.
byte_view build_hda_apdu(const sZUVO_MGMT_HDA_APDU& apdu,
                         std::array<uint8_t, hda_apdu_max_size>& out);

// None for an APDU shorter than its type says. A type outside the table comes back with its
// other fields 0, for the caller to refuse.
std::optional<sZUVO_MGMT_HDA_APDU> parse_hda_apdu(byte_view bytes);

}  // namespace zarko::hda
