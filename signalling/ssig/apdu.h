// The signalling APDUs. Each is a TLV list that starts with its type:
//
//   "ssig" 4 type                      NOT_ACCEPTABLE, ACK, BYE_OK, PING, PONG
//   "ssig" 4 type  "byec" 4 cause      BYE; one without the second item has no cause
//   "ssig" 4 type  ZSDP document       INVITE, INVITE_OK
//
// A reader accepts further bytes after the fields it needs. Pure functions, safe on any bytes.
#pragma once

#include <optional>
#include <vector>

#include "pri/disconnect_cause.h"
#include "runtime/bytes.h"

namespace zarko {

enum eZUVO_SSIG_APDU_TYPE : uint32_t {
  ZUVO_SSIG_APDU_INVITE = 0,
  ZUVO_SSIG_APDU_INVITE_OK = 1,
  ZUVO_SSIG_APDU_NOT_ACCEPTABLE = 2,
  ZUVO_SSIG_APDU_ACK = 3,
  ZUVO_SSIG_APDU_BYE = 4,
  ZUVO_SSIG_APDU_BYE_OK = 5,
  ZUVO_SSIG_APDU_PING = 6,
  ZUVO_SSIG_APDU_PONG = 7,
};

inline constexpr size_t ssig_apdu_header_size = 12;

struct sZUVO_SSIG_APDU {
  eZUVO_SSIG_APDU_TYPE type;
  byte_view body;  // what follows the header

  size_t size() const { return ssig_apdu_header_size + body.size(); }
};

// How the log names an APDU, and the functions that deal with it.
struct ssig_apdu_names {
  const char* title;   // "BYE_OK"
  const char* suffix;  // "bye_ok"
};

ssig_apdu_names names_of(eZUVO_SSIG_APDU_TYPE type);

std::vector<uint8_t> mgmt_ssig_zuvo_apdu_set(eZUVO_SSIG_APDU_TYPE type, byte_view body = {});
std::vector<uint8_t> mgmt_ssig_zuvo_apdu_set_bye(eZUVO_DISCONNECT_CAUSE cause);

// None unless the message starts with a whole header of a known type.
std::optional<sZUVO_SSIG_APDU> mgmt_ssig_zuvo_apdu_get_type(byte_view message);

// The cause of a BYE; none when the APDU is malformed.
std::optional<eZUVO_DISCONNECT_CAUSE> mgmt_ssig_zuvo_apdu_get_bye(const sZUVO_SSIG_APDU& bye);

}  // namespace zarko
