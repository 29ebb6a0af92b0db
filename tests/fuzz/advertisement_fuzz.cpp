// The peer's endpoint advertisement, which is decoded only to be logged.

#include "pri/advertisement.h"
#include "tests/fuzz/support.h"

using namespace zarko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (zuvo_mgmt_zarko_ea_dump_protobuf_blob(
          {data, size}, "==> Peer Endpoint Type:", ZUVO_EVENT_CAT_PRI) == ZUVO_SUCCESS) {
    fuzz::accepted();
  }
  return 0;
}
