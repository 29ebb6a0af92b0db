// The imaging control APDUs, as values and as bytes. Nothing here has state or takes a lock.
//
// The first word, the type, is big-endian. So are a standby APDU's value, the sub-type and the
// sequence numbers of a retransmission request, and every TLV item. All else is little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "decoder/records.h"
#include "runtime/bytes.h"

namespace zarko::img {

inline constexpr size_t largest_apdu = 450;  // that either role reads
inline constexpr size_t max_displays = ZUVO_IMG_DECODER_MAX_DISPLAYS;

enum eZUVO_MGMT_IMG_APDU_TYPE : uint32_t {
  MGMT_IMG_APDU_TYPE_CFG = 0,
  MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK = 1,
  MGMT_IMG_APDU_TYPE_QUAD_DMT = 2,
  MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK = 3,
  MGMT_IMG_APDU_TYPE_IMG_RESET_REQ = 6,
  MGMT_IMG_APDU_TYPE_SLICE_ACK = 8,
  MGMT_IMG_APDU_TYPE_DECODER_CAPABILITY = 9,
  MGMT_IMG_APDU_TYPE_TOPOLOGY = 10,
  MGMT_IMG_APDU_TYPE_CFG_UPDATE = 11,
  MGMT_IMG_APDU_TYPE_PKT_RETRANSMIT_REQ = 20,
  MGMT_IMG_APDU_TYPE_STANDBY_REQ = 25,
  MGMT_IMG_APDU_TYPE_STANDBY_REPLY = 26,
};

const char* mgmt_img_apdu_type_name(uint32_t type);

// The TLV items after an APDU's fixed part (control/tlv_sets.h); none in the standard form.
using tlv_bytes = std::vector<uint8_t>;

// All zero for a display that is absent.
struct display_entry {
  int32_t x = 0;
  int32_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t rotation = 0;

  bool operator==(const display_entry&) const = default;
};

using display_entries = std::array<display_entry, max_displays>;

// An sZUVO_DMT_TIMING as it travels. The client reads only the size, and echoes the rest.
struct wire_timing {
  std::array<uint8_t, 56> bytes{};

  uint16_t width() const { return load_le<uint16_t>(&bytes[16]); }  // 0: the display is off
  uint16_t height() const { return load_le<uint16_t>(&bytes[36]); }
};

struct display_layout {
  uint32_t subsession_word = 0;
  std::array<wire_timing, max_displays> timings{};
  display_entries displays{};

  uint8_t subsession() const { return static_cast<uint8_t>(subsession_word); }
};

struct quality_limits {
  uint32_t minimum = 0;
  uint32_t maximum_initial = 0;
};

// The server's bounds on either limit.
inline constexpr uint32_t lowest_quality = 20;
inline constexpr uint32_t highest_quality = 100;

// ---- On the fcc

struct cfg_apdu {
  parameter_block parameters;
  tlv_bytes tlv;
};

struct quad_cfg_ack_apdu {
  static constexpr size_t fixed_size = 76;
  quality_limits quality;
  display_entries displays{};
  tlv_bytes tlv;
};

struct quad_dmt_apdu {
  display_layout layout;
};

struct quad_dmt_ack_apdu {
  display_layout layout;
  tlv_bytes tlv;
};

struct img_reset_req_apdu {};

struct topology_apdu {
  display_entries displays{};
};

struct cfg_update_apdu {
  static constexpr size_t fixed_size = 12;
  quality_limits quality;
  tlv_bytes tlv;
};

enum standby_req_value : uint32_t { STANDBY_REQ_START = 0, STANDBY_REQ_STOP = 1 };
enum standby_reply_value : uint32_t { STANDBY_REPLY_STANDBY_ON = 0, STANDBY_REPLY_STANDBY_OFF = 1 };

struct standby_req_apdu {
  standby_req_value value;
};

struct standby_reply_apdu {
  standby_reply_value value;
};

// ---- On the ufcc

// How a slice stands, in the tables of both ends and, from decoded to cache_miss, on the wire.
enum class slice_state : uint8_t {
  empty = 0,
  decoded = 1,
  lost = 2,
  bad_reference = 3,
  bad_decode = 4,
  cache_miss = 5,
  in_flight = 11,  // sent, or delivered to the decoder, and awaiting its result
};

struct slice_ack_apdu {
  struct pair {
    uint8_t slice_id = 0;
    slice_state state = slice_state::empty;
  };

  uint32_t rate_capability = 0;  // bytes per second
  uint8_t subsession = 0;
  std::array<pair, 16> pairs{};  // newest first
  std::vector<sZUVO_IMG_DECODER_MISSING_TILE> naks;
};

struct decoder_capability_apdu {
  uint32_t rate_capability = 0;
  tlv_bytes tlv;
};

// ---- On both: requests go to the server on the ufcc, the two switches to the client on the fcc

enum sMGMT_IMG_APDU_PKT_RETRANS_REQ_TYPE : uint32_t {
  MGMT_IMG_APDU_PKT_RETRANS_REQUEST_PKT = 0,
  MGMT_IMG_APDU_PKT_RETRANS_REQUEST_ENABLE = 1,
  MGMT_IMG_APDU_PKT_RETRANS_REQUEST_DISABLE = 2,
};

struct pkt_retransmit_req_apdu {
  static constexpr size_t max_entries = 32;

  struct entry {
    uint16_t seq_num = 0;
    uint8_t earlier_requests = 0;
  };

  sMGMT_IMG_APDU_PKT_RETRANS_REQ_TYPE subtype = MGMT_IMG_APDU_PKT_RETRANS_REQUEST_PKT;
  std::vector<entry> entries;
  uint8_t excess_count =
      0;  // as received, when it was above max_entries; there are then no entries
};

struct unknown_apdu {};

using any_apdu = std::variant<unknown_apdu, cfg_apdu, quad_cfg_ack_apdu, quad_dmt_apdu,
                              quad_dmt_ack_apdu, img_reset_req_apdu, topology_apdu, cfg_update_apdu,
                              standby_req_apdu, standby_reply_apdu, slice_ack_apdu,
                              decoder_capability_apdu, pkt_retransmit_req_apdu>;

// 0 for fewer than four bytes.
inline uint32_t apdu_type(byte_view bytes) { return byte_reader{bytes}.u32_be(); }

// None when it is shorter than its layout or its counts.
std::optional<any_apdu> parse_apdu(byte_view bytes);

// Empty for unknown_apdu.
std::vector<uint8_t> encode_apdu(const any_apdu& apdu);

}  // namespace zarko::img
