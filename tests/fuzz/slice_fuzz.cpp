// Image slices through the decoder, as the transport hands them over. The first byte picks the
// recorded stream whose coding parameters and layout the decoder is enabled with, and may bring a
// server's parameter block in place of the stream's (slice_input.h); the rest is the slice's
// packets, each a big-endian 16-bit length, the 64-bit tag and the payload.

#include <algorithm>
#include <filesystem>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "testbed/replay/decoder_rig.h"
#include "tests/fuzz/slice_input.h"
#include "tests/fuzz/support.h"

using namespace zarko;

namespace {

std::vector<fuzz::slice_setting> settings;

testbed::decoder_rig& rig() {
  static testbed::decoder_rig decoder{{.threads = 1}};
  return decoder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  settings = fuzz::slice_settings(ZARKO_SLICE_STREAMS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzz::parse_slice_input({data, size}, settings.size());
  if (!input) return 0;
  const fuzz::slice_setting& setting = settings[input->setting];
  testbed::enable_step enable = setting.enable;
  if (input->parameters) unpack_parameter_block(*input->parameters, enable.parameters);
  static_cast<coding_parameters&>(rig().config) = setting.parameters;
  if (rig().enable(enable) != ZUVO_SUCCESS) return 0;
  rig().push(input->packets);
  const slice_results results = rig().finish();
  // A finished slice, however it ended, holds no descriptor.
  if (!zuvo_desc_all_free()) __builtin_trap();
  if (std::ranges::any_of(results, [](const auto& result) {
        return result.status == ZUVO_IMG_DECODER_STATUS_OK;
      })) {
    fuzz::accepted();
  }
  return 0;
}
