// Packet preferences: an end's pairs of encapsulation and cipher, best first. On the wire, in
// 'pprf', each entry is three bytes: its rank from 1, the encapsulation, the cipher.
#pragma once

#include <span>

#include "pri/pri.h"
#include "signalling/zsdp/items.h"

namespace zarko::zsdp {

inline constexpr uint32_t packet_prefs_item = fourcc("pprf");

using preference_list = std::span<const packet_preference>;

preference_list entries_of(const packet_prefs_cap& prefs);

// Supported unless the list is empty.
packet_prefs_cap packet_prefs_of(preference_list entries);

void write_packet_prefs(sZUVO_BSTREAM& out, const packet_prefs_cap& prefs);

// Invalid entries are dropped, and an over-long item leaves `prefs` alone. False only for a length
// that is not a whole number of entries.
bool parse_packet_prefs(const sZUVO_TLV& item, packet_prefs_cap& prefs);

// The pairs that both ends list, ordered by the sum of their two ranks. `family` is this end's and
// must be a host's: it decides whose order breaks a tie.
packet_prefs_cap negotiate_packet_preferences(const packet_prefs_cap& local,
                                              const packet_prefs_cap& peer,
                                              eZUVO_DEVICE_FAMILY family);

}  // namespace zarko::zsdp
