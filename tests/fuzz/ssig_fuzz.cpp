// A signalling message as the control channel's reader takes it: the APDU, the cause of a BYE, and
// the session description that an INVITE or its answer carries.

#include "signalling/ssig/apdu.h"
#include "signalling/zsdp/document.h"
#include "tests/fuzz/support.h"

using namespace zarko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto apdu = mgmt_ssig_zuvo_apdu_get_type({data, size});
  if (!apdu) return 0;
  fuzz::accepted();
  switch (apdu->type) {
    case ZUVO_SSIG_APDU_BYE: mgmt_ssig_zuvo_apdu_get_bye(*apdu); break;
    case ZUVO_SSIG_APDU_INVITE:
    case ZUVO_SSIG_APDU_INVITE_OK: zsdp::parse_document(apdu->body); break;
    default: break;
  }
  return 0;
}
