// A DDC APDU as the DDC manager reads it, and a peer's EDID as the manager then uses it: marked
// digital, its native timing found, and its resolutions listed.

#include <variant>

#include "input/ddc/apdu.h"
#include "input/ddc/edid.h"
#include "tests/fuzz/support.h"

using namespace zarko;
using namespace zarko::ddc;

namespace {

// What the manager reads an APDU into; one that does not fit comes out empty.
constexpr size_t receive_buffer_size = 280;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<apdu> parsed = parse_apdu({data, size > receive_buffer_size ? 0 : size});
  if (!parsed || std::holds_alternative<unknown_apdu>(*parsed)) return 0;
  fuzz::accepted();
  if (auto* edid = std::get_if<edid_apdu>(&*parsed)) {
    force_digital_input(base_block(edid->edid));
    if (has_edid_header(base_block(edid->edid))) {
      sZUVO_DMT_TIMING timing;
      zuvo_dmt_calc_dmt_from_edid(timing, base_block(edid->edid));
      edid_resolutions(base_block(edid->edid));
    }
  }
  return 0;
}
