// The session context: what the components of one session share. It lives in its PRI slot from
// start-up to exit, keeps its values between sessions, and is reached only through the guard that
// zuvo_pri_ctxt_get returns (pri/pri.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pri/interop_ctxt.h"

namespace zarko {

inline constexpr size_t max_session_tag_length = 127;
inline constexpr size_t max_address_length = 255;  // of an address, a server name or a broker name
inline constexpr uint16_t default_ssig_tcp_port = 4172;

struct display_map_table {
  struct entry {
    bool valid = false;
    uint32_t source = 0;
    uint32_t sync = 0;
  };

  bool supported = false;
  std::array<entry, 4> entries;
};

struct sZUVO_PRI_CTXT {
  // The peer. A client's connect writes the address; a host learns all three from the offer.
  std::array<uint8_t, 6> peer_mac{};
  std::string peer_address;
  uint32_t peer_pri = 0;

  // The two ends of the signalling connection as its socket sees them.
  std::string peer_nat_address;
  uint16_t peer_nat_port = 0;
  std::string local_address;

  display_map_table display_map;  // host role

  // From the connect request.
  uint16_t ssig_tcp_port = default_ssig_tcp_port;
  std::string server_name;  // for TLS server-name indication
  std::string broker_name;
  std::vector<uint8_t> broker_digest;
  // The name that a server certificate issued by a trusted CA must carry: the host application's
  // name for the target, or else the target's host name.
  std::string certificate_name;

  // The session tag as it was set, and what it holds. These are secrets: log masked_for_log().
  std::string session_tag;
  std::string connection_tag;  // the 12-character session id of a version-1 tag, else the whole tag
  std::array<uint8_t, 8> session_id{};  // begins "pri0" for a plain tag
  uint16_t session_flags = 0;
  std::array<uint8_t, 32> expected_thumbprint{};
  // A version "1" tag with the magic, which names the server; what that admits is in the README's
  // "Which servers it accepts".
  bool tag_binds_server = false;

  // From the HELLO or VERSION stanza.
  bool mitm_present = false;    // middle boxes were listed, which rules out Salsa20/12
  uint32_t spi_preference = 0;  // 0 for none

  // Packed endpoint advertisements (pri/advertisement.h).
  std::vector<uint8_t> local_advertisement;
  std::vector<uint8_t> peer_advertisement;

  bool extended_encodings = true;  // our ZSDP documents carry the extended items
  interop_ctxt local_interop_ctxt;
  interop_ctxt peer_interop_ctxt;
  interop_ctxt negotiated_interop_ctxt;
};

}  // namespace zarko
