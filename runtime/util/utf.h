// Conversions between UTF-8, UTF-16 and UTF-32, the latter two in the machine's byte order.
// Pure functions.
//
// Each conversion sets `written` to the number of target units it has filled, and gives
// ZUVO_ERR_NO_ROOM when the target is too small or ZUVO_ERR_FAILURE for ill-formed UTF-8 or a
// source cut off within a character. Other faults are treated leniently: an unpaired surrogate
// passes through, except from UTF-32 to UTF-16, where it becomes U+FFFD; so does a value above
// U+10FFFF, which towards UTF-8 is also reported as ZUVO_ERR_FAILURE.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/status.h"

namespace zarko {

eZUVO_ERR zuvo_util_utf8_to_utf16(std::string_view source, std::span<char16_t> target,
                                  size_t& written);
eZUVO_ERR zuvo_util_utf8_to_utf32(std::string_view source, std::span<char32_t> target,
                                  size_t& written);
eZUVO_ERR zuvo_util_utf16_to_utf8(std::u16string_view source, std::span<char> target,
                                  size_t& written);
eZUVO_ERR zuvo_util_utf16_to_utf32(std::u16string_view source, std::span<char32_t> target,
                                   size_t& written);
eZUVO_ERR zuvo_util_utf32_to_utf8(std::u32string_view source, std::span<char> target,
                                  size_t& written);
eZUVO_ERR zuvo_util_utf32_to_utf16(std::u32string_view source, std::span<char16_t> target,
                                   size_t& written);

// Takes the well-formed character at the start of a text that is not empty off it; none, taking
// nothing, when the text starts with a stray continuation, an overlong form, a surrogate, a value
// above U+10FFFF or a character cut short.
std::optional<char32_t> zuvo_util_utf8_take(std::string_view& text);

// Checks up to a NUL or the end. `bad_position` is where the first bad sequence begins, else 0.
eZUVO_ERR zuvo_util_utf8_validate(std::string_view text, size_t& bad_position);

// For zero-terminated texts: the number of units, and whether two are equal.
size_t zuvo_util_utf16_strlen(const char16_t* text);
bool zuvo_util_utf16_strcmp(const char16_t* a, const char16_t* b);

// Unit-by-unit copies that widen each byte or keep each low byte. They copy what fits with a
// terminator and return how many characters that was.
size_t zuvo_util_char_to_wchar(std::span<char16_t> out, std::string_view text);
size_t zuvo_util_wchar_to_char(std::span<char> out, std::u16string_view text);

}  // namespace zarko
