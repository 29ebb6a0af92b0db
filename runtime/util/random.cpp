#include "runtime/util/random.h"

#include <array>
#include <string_view>

#include "platform/process.h"
#include "platform/random.h"

namespace zarko {

eZUVO_ERR zuvo_util_get_random_bytes(std::span<uint8_t> out) {
  return platform::random_bytes(out) ? ZUVO_SUCCESS
                                     : static_cast<eZUVO_ERR>(platform::last_error());
}

std::optional<std::string> zuvo_util_create_guid_string() {
  std::array<uint8_t, 16> guid;
  if (zuvo_util_get_random_bytes(guid) != ZUVO_SUCCESS) return std::nullopt;
  // RFC 4122 version 4. The first three fields are little-endian, so the version is in byte 7.
  guid[7] = (guid[7] & 0x0F) | 0x40;
  guid[8] = (guid[8] & 0x3F) | 0x80;

  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : guid) text += {digits[byte >> 4], digits[byte & 0x0F]};
  return text;
}

}  // namespace zarko
