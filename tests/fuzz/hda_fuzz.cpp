// An HD-audio control APDU as the audio manager reads it off the fcc, into its 16-byte buffer.

#include "audio/manager/apdu.h"
#include "tests/fuzz/support.h"

using namespace zarko;
using namespace zarko::hda;

namespace {

constexpr size_t receive_buffer_size = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One that does not fit comes out empty.
  const auto apdu = parse_hda_apdu({data, size > receive_buffer_size ? 0 : size});
  if (apdu && hda_apdu_length(apdu->type) != 0) fuzz::accepted();
  return 0;
}
