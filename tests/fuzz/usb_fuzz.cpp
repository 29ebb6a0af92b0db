// A USB APDU as the USB manager reads it off the fcc, into a buffer of the largest size.

#include <algorithm>
#include <variant>

#include "tests/fuzz/support.h"
#include "usb/apdu.h"

using namespace zarko;
using namespace zarko::usb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto apdu = parse_usb_apdu({data, std::min(size, usb_apdu_buffer_size)});
  if (apdu && !std::holds_alternative<unknown_usb_apdu>(*apdu)) fuzz::accepted();
  return 0;
}
