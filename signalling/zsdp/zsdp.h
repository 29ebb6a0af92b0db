// ZSDP, the session description in INVITE and INVITE_OK.
//
//   client: create_offer ----------> host: parse_connection_tag, parse_offer, negotiate
//           parse_answer <----------       create_answer
//
// A document is a flat list of TLV items in three sections: general, encryption, media. These
// operations run on "mgmt_ssig", and take the "pri" lock themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pri/context.h"
#include "runtime/status.h"

namespace zarko {

// No document that the writers make is longer.
inline constexpr size_t zsdp_max_size = 4000;

// How the sender of a document names itself.
struct zsdp_connection {
  std::array<uint8_t, 6> mac{};
  std::string ip_address;  // of this end of the signalling connection
  uint32_t pri = 0;
};

// The offer of the local capability record, and the answer of the negotiated one.
std::vector<uint8_t> zuvo_zsdp_create_offer(uint32_t pri, const zsdp_connection& connection);
std::vector<uint8_t> zuvo_zsdp_create_answer(uint32_t pri, const zsdp_connection& connection);

// Fills the peer's record, and the peer's MAC, address, PRI and connection tag. 0 or -500.
eZUVO_ERR zuvo_zsdp_parse_offer(uint32_t pri, std::span<const uint8_t> document);

// Fills the negotiated record, held to what our offer allowed, and the peer's keys and port. 0 or
// -500. An answer that leaves no usable cipher still parses: the media transport then refuses to
// open, and the session ends as an encryption mismatch.
eZUVO_ERR zuvo_zsdp_parse_answer(uint32_t pri, std::span<const uint8_t> document);

// Host role: computes the negotiated record from the local one and the peer's.
void zuvo_zsdp_negotiate(uint32_t pri);

// Finds an offer's connection tag. -510 when it has none, -500 when it is too long or the document
// is cut short.
eZUVO_ERR zuvo_zsdp_parse_connection_tag(std::span<const uint8_t> document, std::string& tag);

// Decides from the session tag whether our documents carry the extended items.
void zuvo_zsdp_set_extended_encodings_flag(sZUVO_PRI_CTXT& ctxt);

// Logs a document, four bytes to a line, with its keys and its tag masked.
void zuvo_zsdp_dump(std::span<const uint8_t> document);

}  // namespace zarko
