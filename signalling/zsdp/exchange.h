// The offer and answer exchange on one session context: which record goes into a document, and
// where the parts of a received one go. The caller holds the context's lock.
#pragma once

#include <vector>

#include "pri/pri.h"
#include "runtime/bytes.h"
#include "signalling/zsdp/zsdp.h"

namespace zarko::zsdp {

std::vector<uint8_t> make_offer(sZUVO_PRI_CTXT& ctxt, const zsdp_connection& connection);
std::vector<uint8_t> make_answer(sZUVO_PRI_CTXT& ctxt, const zsdp_connection& connection);

// Both first clear what they fill, and a document that does not parse leaves it so.
bool take_offer(sZUVO_PRI_CTXT& ctxt, byte_view document);
bool take_answer(sZUVO_PRI_CTXT& ctxt, byte_view document);

void negotiate(sZUVO_PRI_CTXT& ctxt, eZUVO_DEVICE_FAMILY family);

}  // namespace zarko::zsdp
