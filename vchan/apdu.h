// The virtual channels' wire formats. All integers are big-endian.
//
// Control APDU, exactly 42 bytes, on the reliable transport:
//   0   u16  type (eZUVO_VCHAN_APDU_TYPE)
//   2   32   channel name: at most 31 characters, the rest zero
//   34  u32  data word: the capability word of opens and their acknowledgements, the reject type of
//            OPEN_REJ, the reason word of the three closes
//   38  u32  channel word: the sender's slot in opens and their acknowledgements; the receiver's
//            slot (the peer index that the sender stored) in closes; the application's reason in
//            an OPEN_REJ of reject type 0, else 0
//
// Reliable datagram, one SCP APDU:   0 u16 type 6, 2 u16 receiver's slot, 4 the datagram
// Unreliable datagram:               0 u16 type 10, 2 u16 receiver's slot, 4 u16 sequence number,
//                                    6 u16 0, 8 the datagram
// Unreliable frame, one media packet of channel 7: 0 u8 PRI, 1 u8 0, 2 u16 payload length,
//                                    4 one unreliable datagram
//
// Everything here is pure: parsing checks lengths and fields and touches no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/bytes.h"

namespace zarko {

enum eZUVO_VCHAN_APDU_TYPE : uint16_t {
  ZUVO_VCHAN_APDU_OPEN_REQ = 0,
  ZUVO_VCHAN_APDU_OPEN_ACK = 1,
  ZUVO_VCHAN_APDU_OPEN_REJ = 2,
  ZUVO_VCHAN_APDU_CLOSE_REQ = 3,
  ZUVO_VCHAN_APDU_CLOSE_ACK = 4,
  ZUVO_VCHAN_APDU_CLOSE_NOW = 5,
  ZUVO_VCHAN_APDU_DGRAM = 6,
  ZUVO_VCHAN_APDU_IGNORED = 7,
  ZUVO_VCHAN_APDU_OPEN_PAIR_REQ = 8,
  ZUVO_VCHAN_APDU_OPEN_PAIR_ACK = 9,
  ZUVO_VCHAN_APDU_UDGRAM = 10,
};

inline constexpr uint32_t vchan_cntl_apdu_size = 42;
inline constexpr uint32_t vchan_name_size = 32;  // with its NUL
inline constexpr uint32_t vchan_max_name_length = vchan_name_size - 1;
inline constexpr uint32_t vchan_dgram_header_size = 4;
inline constexpr uint32_t vchan_udgram_header_size = 8;
inline constexpr uint32_t vchan_u_frame_header_size = 4;
inline constexpr uint32_t vchan_max_dgram_size = 3992;
inline constexpr uint32_t vchan_max_apdu_size = 4000;
inline constexpr uint32_t vchan_max_u_payload = 1600;

// "OPEN_REQ" and the rest, as the send log names them.
const char* vchan_apdu_type_name(uint32_t type);

struct sZUVO_VCHAN_CNTL_APDU {
  eZUVO_VCHAN_APDU_TYPE type;
  std::string name;  // never empty, at most 31 characters
  uint32_t data;
  uint32_t chan;
};

std::array<uint8_t, vchan_cntl_apdu_size> encode_cntl_apdu(eZUVO_VCHAN_APDU_TYPE type,
                                                           std::string_view name, uint32_t data,
                                                           uint32_t chan);

// Why a control APDU was not taken.
enum class cntl_apdu_fault { none, wrong_length, empty_name };

struct cntl_apdu_parse {
  cntl_apdu_fault fault;
  sZUVO_VCHAN_CNTL_APDU apdu;
};

// A name that fills all 32 bytes is cut to 31.
cntl_apdu_parse parse_cntl_apdu(byte_view apdu);

// The type of any APDU of the reliable transport; none when it has fewer than two bytes.
std::optional<uint16_t> apdu_type_of(byte_view apdu);

// A received datagram: the receiver's slot and the data.
struct vchan_dgram {
  uint32_t chan;
  byte_view data;
};

void write_dgram_header(byte_span header, uint32_t peer_chan);
void write_udgram_header(byte_span header, uint32_t peer_chan, uint16_t seq_num);

// None when shorter than the header.
std::optional<vchan_dgram> parse_dgram_apdu(byte_view apdu);
std::optional<vchan_dgram> parse_udgram_apdu(byte_view apdu);

struct sZUVO_VCHAN_U_FRAME_HDR {
  uint8_t pri;
  uint16_t length;
};

void write_u_frame_header(byte_span header, sZUVO_VCHAN_U_FRAME_HDR fields);

enum class u_frame_fault { none, too_short, wrong_pri, bad_length, empty, bad_type };

struct u_frame_check {
  u_frame_fault fault;
  uint32_t field;     // the PRI byte, the length field or the type that was found wanting
  byte_view payload;  // one unreliable datagram APDU
};

// The checks in their order; a frame shorter than an empty datagram is too short.
u_frame_check check_u_frame(byte_view frame, uint32_t pri);

}  // namespace zarko
