// The transport header word: four clear bytes in front of a protected datagram, which tell the
// network how urgent it is. Nothing here takes a lock.
//
//   31 presence | 28-27 EC | 26-25 SP | 24-22 PP | 21 control | 20-16 MCI | 15-0 zero
//
// EC is congestion notification, SP the session's priority, PP the packet's, and MCI an index for
// its channel. Control packets are application packets and standalone acknowledgements.
#pragma once

#include <cstdint>

#include "transport/media/frame.h"

namespace zarko {

using sZUVO_ZARKO_DATA_TRANSPORT_HDR = uint32_t;

enum class ecn_mark : uint32_t { none = 0, capable = 1, not_supported = 2, congested = 3 };

struct transport_hdr_options {
  bool enabled = false;
  uint8_t session_priority = 0;  // 1 to 4; only the low two bits travel
  bool ecn_allowed = true;
};

ecn_mark ecn_mark_of(sZUVO_ZARKO_DATA_TRANSPORT_HDR word);

sZUVO_ZARKO_DATA_TRANSPORT_HDR make_transport_hdr(const transport_hdr_options& options,
                                                  const sZUVO_ZARKO_DATA_PROTOCOL_HDR& packet);

// A diagnostic: logs each way in which a received word does not suit its packet.
void verify_transport_hdr(const transport_hdr_options& options,
                          const sZUVO_ZARKO_DATA_PROTOCOL_HDR& packet,
                          sZUVO_ZARKO_DATA_TRANSPORT_HDR word);

}  // namespace zarko
