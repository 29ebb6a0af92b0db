// Base64 with the standard alphabet of RFC 4648. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace zarko {

// The last group is padded with "=".
std::string zuvo_util_base64_encode(std::span<const uint8_t> bytes);

// Decodes the whole groups of four characters in `text`. No length is reported: give `out` the size
// that you expect. Padding decodes to zero bits, written only where `out` has room.
// ZUVO_ERR_FAILURE for a bad character, ZUVO_ERR_NO_MEMORY when the data does not fit.
eZUVO_ERR zuvo_util_base64_decode(std::string_view text, std::span<uint8_t> out);

// 0 to 63; none for a character outside the alphabet.
std::optional<uint8_t> zuvo_util_base64_char_value(char c);

}  // namespace zarko
