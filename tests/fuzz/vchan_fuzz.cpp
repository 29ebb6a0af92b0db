// The virtual channels' bytes as their manager reads them: an APDU of the reliable transport, by
// its type a control APDU or a datagram, and a frame of media channel 7, checked and then read as
// the unreliable datagram that it carries.

#include <algorithm>

#include "tests/fuzz/support.h"
#include "vchan/apdu.h"

using namespace zarko;

namespace {

bool parse_reliable(byte_view apdu) {
  const std::optional<uint16_t> type = apdu_type_of(apdu);
  if (!type) return false;
  switch (*type) {
    case ZUVO_VCHAN_APDU_DGRAM: return parse_dgram_apdu(apdu).has_value();
    case ZUVO_VCHAN_APDU_UDGRAM: return parse_udgram_apdu(apdu).has_value();
    default: return parse_cntl_apdu(apdu).fault == cntl_apdu_fault::none;
  }
}

bool parse_unreliable(byte_view frame) {
  const u_frame_check checked = check_u_frame(frame, 0);
  return checked.fault == u_frame_fault::none && parse_udgram_apdu(checked.payload).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An APDU comes into a buffer of the largest size; a frame is one media packet.
  const bool reliable = parse_reliable({data, std::min<size_t>(size, vchan_max_apdu_size)});
  const bool unreliable = parse_unreliable({data, size});
  if (reliable || unreliable) fuzz::accepted();
  return 0;
}
