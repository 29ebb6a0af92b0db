// Every conversion is one loop over a reader and a writer of code points.
#include "runtime/util/utf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace zarko {
namespace {

constexpr char32_t max_code_point = 0x10FFFF;
constexpr char32_t replacement = 0xFFFD;
constexpr char32_t first_supplementary = 0x10000;
constexpr char32_t high_surrogates = 0xD800;
constexpr char32_t low_surrogates = 0xDC00;
constexpr char32_t surrogate_bits = 0x3FF;

// By the length of a UTF-8 sequence: the mark of its first byte and the least value it may carry.
constexpr std::array<uint8_t, 5> utf8_lead = {0, 0x00, 0xC0, 0xE0, 0xF0};
constexpr std::array<char32_t, 5> utf8_least = {0, 0, 0x80, 0x800, first_supplementary};

constexpr bool is_high(char32_t c) { return (c & ~surrogate_bits) == high_surrogates; }
constexpr bool is_low(char32_t c) { return (c & ~surrogate_bits) == low_surrogates; }
constexpr bool is_surrogate(char32_t c) { return is_high(c) || is_low(c); }

// Each reader takes one code point off a source that is not empty.
std::optional<char32_t> take(std::string_view& source) { return zuvo_util_utf8_take(source); }

std::optional<char32_t> take(std::u16string_view& source) {
  const char32_t first = source[0];
  source.remove_prefix(1);
  if (!is_high(first)) return first;
  if (source.empty()) return std::nullopt;
  const char32_t second = source[0];
  if (!is_low(second)) return first;
  source.remove_prefix(1);
  return first_supplementary + ((first & surrogate_bits) << 10 | (second & surrogate_bits));
}

std::optional<char32_t> take(std::u32string_view& source) {
  const char32_t c = source[0];
  source.remove_prefix(1);
  return c;
}

// Each writer returns the number of units it used, or 0 when they do not fit.
size_t put(char32_t c, std::span<char> target) {
  size_t length = 4;
  while (c < utf8_least[length]) --length;
  if (length > target.size()) return 0;
  for (size_t i = length - 1; i > 0; --i, c >>= 6) target[i] = static_cast<char>(0x80 | (c & 0x3F));
  target[0] = static_cast<char>(utf8_lead[length] | c);
  return length;
}

size_t put(char32_t c, std::span<char16_t> target) {
  const size_t length = c < first_supplementary ? 1 : 2;
  if (length > target.size()) return 0;
  if (length == 1) {
    target[0] = static_cast<char16_t>(c);
  } else {
    target[0] = static_cast<char16_t>(high_surrogates | (c - first_supplementary) >> 10);
    target[1] = static_cast<char16_t>(low_surrogates | (c & surrogate_bits));
  }
  return length;
}

size_t put(char32_t c, std::span<char32_t> target) {
  if (target.empty()) return 0;
  target[0] = c;
  return 1;
}

template <typename From, typename To>
eZUVO_ERR convert(std::basic_string_view<From> source, std::span<To> target, size_t& written) {
  constexpr bool to_utf16 = std::is_same_v<To, char16_t>;
  eZUVO_ERR status = ZUVO_SUCCESS;
  for (written = 0; !source.empty();) {
    const auto c = take(source);
    if (!c) return ZUVO_ERR_FAILURE;
    const bool unfit = *c > max_code_point || (to_utf16 && is_surrogate(*c));
    if (unfit && !to_utf16) status = ZUVO_ERR_FAILURE;
    const size_t length = put(unfit ? replacement : *c, target.subspan(written));
    if (length == 0) return ZUVO_ERR_NO_ROOM;
    written += length;
  }
  return status;
}

template <typename From, typename To>
size_t copy_low_bytes(std::span<To> out, std::basic_string_view<From> text) {
  if (out.empty()) return 0;
  text = text.substr(0, std::min(text.find(From{}), out.size() - 1));
  std::ranges::transform(text, out.begin(), [](From c) { return static_cast<To>(c & 0xFF); });
  out[text.size()] = To{};
  return text.size();
}

}  // namespace

std::optional<char32_t> zuvo_util_utf8_take(std::string_view& source) {
  const auto lead = static_cast<uint8_t>(source[0]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 0 || length > source.size()) return std::nullopt;
  char32_t c = lead - utf8_lead[length];
  for (const char trail : source.substr(1, length - 1)) {
    if ((trail & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (trail & 0x3F);
  }
  if (c < utf8_least[length] || c > max_code_point || is_surrogate(c)) return std::nullopt;
  source.remove_prefix(length);
  return c;
}

eZUVO_ERR zuvo_util_utf8_to_utf16(std::string_view source, std::span<char16_t> target,
                                  size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf8_to_utf32(std::string_view source, std::span<char32_t> target,
                                  size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf16_to_utf8(std::u16string_view source, std::span<char> target,
                                  size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf16_to_utf32(std::u16string_view source, std::span<char32_t> target,
                                   size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf32_to_utf8(std::u32string_view source, std::span<char> target,
                                  size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf32_to_utf16(std::u32string_view source, std::span<char16_t> target,
                                   size_t& written) {
  return convert(source, target, written);
}

eZUVO_ERR zuvo_util_utf8_validate(std::string_view text, size_t& bad_position) {
  text = text.substr(0, text.find('\0'));
  std::string_view rest = text;
  while (!rest.empty() && take(rest)) continue;
  bad_position = rest.empty() ? 0 : text.size() - rest.size();
  return rest.empty() ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

size_t zuvo_util_utf16_strlen(const char16_t* text) { return std::u16string_view{text}.size(); }

bool zuvo_util_utf16_strcmp(const char16_t* a, const char16_t* b) {
  return std::u16string_view{a} == b;
}

size_t zuvo_util_char_to_wchar(std::span<char16_t> out, std::string_view text) {
  return copy_low_bytes(out, text);
}

size_t zuvo_util_wchar_to_char(std::span<char> out, std::u16string_view text) {
  return copy_low_bytes(out, text);
}

}  // namespace zarko
