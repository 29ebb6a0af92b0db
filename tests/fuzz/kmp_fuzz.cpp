// A KMP APDU as the KMP manager reads it: off the fcc, the comm_control; off the hdc, whichever
// APDU its type word names, through the parser that the manager's dispatch gives it to, and a
// received key's USB usage through the conversion to a scan code.

#include "input/kmp/apdu.h"
#include "input/kmp/scan_codes.h"
#include "tests/fuzz/support.h"
#include "transport/control/control_channels.h"

using namespace zarko;
using namespace zarko::kmp;

namespace {

bool parse_hdc_apdu(byte_view apdu) {
  switch (apdu_type(apdu)) {
    case KMP_APDU_FEATURE_ACTIVATION:
    case KMP_APDU_FEATURE_STATUS: return parse_u32_field(apdu).has_value();
    case KMP_APDU_KBD_UPDATE: {
      const auto keys = parse_kbd_records(apdu);
      if (!keys) return false;
      for (const received_key& key : *keys) {
        uint32_t code = 0;
        if (key.usb_usage) mgmt_kmp_convert_kbd_usb_2_ps2(key.code, code);
      }
      return true;
    }
    case KMP_APDU_MOUSE_UPDATE: return parse_mouse_records(apdu).has_value();
    case KMP_APDU_PTR_SHAPE_UPDATE: return parse_ptr_shape_update(apdu).has_value();
    case KMP_APDU_PTR_SHAPE_CHANGE:
    case KMP_APDU_SET_KBD_LOCK:
    case KMP_APDU_SET_PTR_VISIBILITY: return parse_u8_field(apdu).has_value();
    case KMP_APDU_SET_PTR_LOCATION:
    case KMP_APDU_SET_KBD_RATE:
    case KMP_APDU_SET_KBD_LOCALE: return parse_u16_pair(apdu).has_value();
    case KMP_APDU_SET_MULTIPLE_LOCALE: return parse_multiple_locale(apdu).has_value();
    case KMP_APDU_UNIFIED_INPUT: return parse_unified_input(apdu).has_value();
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The manager's buffer holds the largest hdc APDU; one that does not fit comes out empty.
  const byte_view apdu{data, size > hdc_largest_apdu ? 0 : size};
  const bool comm_control = parse_comm_control(apdu).has_value();
  if (parse_hdc_apdu(apdu) || comm_control) fuzz::accepted();
  return 0;
}
