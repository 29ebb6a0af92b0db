// An imaging control APDU as the imaging manager reads it off either control channel, into a
// buffer of the largest size: the fixed part, then the TLV items that extend it, decoded into
// the set that its type carries. A layout is echoed in its acknowledgement, as the client does,
// and its displays are placed in one frame buffer, as the decoder does when it is next enabled.

#include <algorithm>
#include <variant>

#include "decoder/control/layout.h"
#include "imaging/control/apdu.h"
#include "imaging/control/tlv_sets.h"
#include "tests/fuzz/support.h"

using namespace zarko;
using namespace zarko::img;

namespace {

struct reader {
  void operator()(const cfg_apdu& cfg) const { decode(cfg.tlv, ext_img_settings{}); }
  void operator()(const quad_cfg_ack_apdu& ack) const { decode(ack.tlv, ext_img_settings{}); }
  void operator()(const cfg_update_apdu& update) const { decode(update.tlv, ext_img_settings{}); }
  void operator()(const quad_dmt_ack_apdu& ack) const { decode(ack.tlv, ext_dmt_info{}); }
  void operator()(const decoder_capability_apdu& capability) const {
    decode(capability.tlv, decoder_load{});
  }
  void operator()(const quad_dmt_apdu& dmt) const {
    encode_apdu(quad_dmt_ack_apdu{dmt.layout});
    sZUVO_IMG_DECODER_LAYOUT layout;
    for (size_t i = 0; i < max_displays; ++i) {
      const wire_timing& timing = dmt.layout.timings[i];
      const display_entry& entry = dmt.layout.displays[i];
      if (timing.width() == 0) continue;
      layout.displays[i] = {true,    timing.width(), timing.height(),
                            entry.x, entry.y,        entry.rotation};
    }
    place_displays(layout);
  }
  void operator()(const auto&) const {}

  template <typename Record>
  static void decode(const tlv_bytes& items, Record defaults) {
    mgmt_img_apdu_tlv_bstream_decode(items, defaults, true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto apdu = parse_apdu({data, std::min(size, largest_apdu)});
  if (!apdu || std::holds_alternative<unknown_apdu>(*apdu)) return 0;
  fuzz::accepted();
  std::visit(reader{}, *apdu);
  return 0;
}
