/*
 * Converts between APDU bytes and typed structs. Parsing reads the type word, then the fields in
 * wire order, and passes the known types through one shared check; the two encoders write the same
 * order, so their output parses back.
 */
#include "input/ddc/apdu.h"

#include "input/ddc/ddc.h"

namespace zarko::ddc {
namespace {

constexpr size_t ddcci_request_size = 40;
constexpr size_t ddcci_reply_size = 36;

// Words other than 1 and 2 become initializing, so a 7 from the peer does not leave the parser as
// an unnamed enum value.
hotplug_state to_hotplug_state(uint32_t word) {
  const auto state = static_cast<hotplug_state>(word);
  const bool settled = state == hotplug_state::attached || state == hotplug_state::detached;
  return settled ? state : hotplug_state::initializing;
}

}  // namespace

std::optional<apdu> parse_apdu(byte_view bytes) {
  byte_reader in{bytes};
  // Tests once, after the reads, whether any of them ran past the end. Display 4 is refused too,
  // since displays are numbered 0 to 3.
  const auto checked = [&](const auto& parsed) -> std::optional<apdu> {
    if (in.overran() || parsed.display >= ddc_max_displays) return std::nullopt;
    return parsed;
  };
  switch (const uint32_t type = in.u32_be()) {
    case MGMT_DDC_APDU_TYPE_HOTPLUG:
      // Braces fix the order of the two reads, state before display; function arguments would not.
      return checked(hotplug_apdu{to_hotplug_state(in.u32_le()), in.u32_le()});
    case MGMT_DDC_APDU_TYPE_EDID: {
      edid_apdu parsed{};
      in.copy_to(parsed.edid);
      parsed.display = in.u32_le();
      return checked(parsed);
    }
    case MGMT_DDC_APDU_TYPE_DDCCI_REQUEST: {
      const ddcci_request_apdu parsed{in.u32_le()};
      // The content is ignored, but skipping it makes a truncated request fail the check.
      in.skip(ddcci_request_size);
      return checked(parsed);
    }
    case MGMT_DDC_APDU_TYPE_DDCCI_REPLY: {
      const ddcci_reply_apdu parsed{in.u32_le()};
      in.skip(ddcci_reply_size);
      return checked(parsed);
    }
    default: return unknown_apdu{type};
  }
}

// Three 32-bit words: type, state, display.
std::array<uint8_t, 12> encode(const hotplug_apdu& hotplug) {
  std::array<uint8_t, 12> bytes{};
  byte_writer out{bytes};
  out.u32_be(MGMT_DDC_APDU_TYPE_HOTPLUG);
  out.u32_le(static_cast<uint32_t>(hotplug.state));
  out.u32_le(hotplug.display);
  return bytes;
}

// 264 is 4 bytes of type, 256 of EDID and 4 of display.
std::array<uint8_t, 264> encode(const edid_apdu& edid) {
  std::array<uint8_t, 264> bytes{};
  byte_writer out{bytes};
  out.u32_be(MGMT_DDC_APDU_TYPE_EDID);
  out.bytes(edid.edid);
  out.u32_le(edid.display);
  return bytes;
}

}  // namespace zarko::ddc
