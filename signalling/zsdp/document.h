// A ZSDP document as a value, and its three sections. Nothing here touches the session: the
// writers and parsers are pure functions between a description and bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pri/pri.h"
#include "signalling/zsdp/capability.h"
#include "signalling/zsdp/zsdp.h"

namespace zarko::zsdp {

// All that an offer or an answer says. Keys and key-state blobs are as they travel, masked or not.
struct description {
  std::optional<std::vector<uint8_t>> advertisement;
  zsdp_connection connection;
  std::string tag;
  interop_ctxt record;
};

std::vector<uint8_t> write_document(description what, form document);

// None for a document that is cut short or has a malformed item; the reason is logged.
std::optional<description> parse_document(byte_view document);

// The three records of a negotiation. The negotiated one starts out cleared.
struct negotiation {
  interop_ctxt local;
  interop_ctxt peer;
  interop_ctxt negotiated;
  eZUVO_DEVICE_FAMILY family;  // of this end
};

// Each section has a writer, a parser, the host's negotiation, and the client's check that takes
// out of `answer` what `offer` did not allow. Records are not const only because a capability table
// points into them.

void create_general_zsdp(sZUVO_BSTREAM& out, description& what, form document);
bool parse_general_zsdp(item_list items, description& into);
void zsdp_zuvo_general_negotiate(negotiation& records);
void limit_general(interop_ctxt& answer, interop_ctxt& offer, form document);

void create_encryption_zsdp(sZUVO_BSTREAM& out, interop_ctxt& record);
bool parse_encryption_zsdp(item_list items, interop_ctxt& record);
void zsdp_zuvo_security_negotiate(negotiation& records);
void limit_encryption(interop_ctxt& answer, interop_ctxt& offer);

void create_media_zsdp(sZUVO_BSTREAM& out, interop_ctxt& record, form document);
bool parse_media_zsdp(item_list items, interop_ctxt& record);
void zsdp_zuvo_media_negotiate(negotiation& records);
void limit_media(interop_ctxt& answer, interop_ctxt& offer, form document);

}  // namespace zarko::zsdp
