// A signalling message as the control channel's reader takes it: the APDU, the cause of a BYE, and
// the session description that an INVITE or its answer carries. The description is then taken as
// each role takes it: the host takes an offer and negotiates, and the client takes an answer, here
// as though it had offered just what the answer holds, so that every item is weighed.

#include "pri/pri.h"
#include "signalling/ssig/apdu.h"
#include "signalling/zsdp/document.h"
#include "signalling/zsdp/exchange.h"
#include "tests/fuzz/support.h"

using namespace zarko;

namespace {

void take_offer(byte_view body) {
  sZUVO_PRI_CTXT host;
  host.session_tag = "pri0";
  if (zsdp::take_offer(host, body)) zsdp::negotiate(host, ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST);
}

void take_answer(byte_view body, const zsdp::description& answer) {
  sZUVO_PRI_CTXT client;
  client.session_tag = "pri0";
  client.local_interop_ctxt = answer.record;
  zsdp::take_answer(client, body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto apdu = mgmt_ssig_zuvo_apdu_get_type({data, size});
  if (!apdu) return 0;
  fuzz::accepted();
  switch (apdu->type) {
    case ZUVO_SSIG_APDU_BYE: mgmt_ssig_zuvo_apdu_get_bye(*apdu); break;
    case ZUVO_SSIG_APDU_INVITE:
      if (zsdp::parse_document(apdu->body)) take_offer(apdu->body);
      break;
    case ZUVO_SSIG_APDU_INVITE_OK:
      if (const auto answer = zsdp::parse_document(apdu->body)) take_answer(apdu->body, *answer);
      break;
    default: break;
  }
  return 0;
}
