#include "runtime/util/base64.h"

#include <algorithm>

namespace zarko {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char padding = '=';
constexpr size_t group_bytes = 3;
constexpr size_t group_chars = 4;

}  // namespace

std::optional<uint8_t> zuvo_util_base64_char_value(char c) {
  const size_t value = alphabet.find(c);
  if (value == std::string_view::npos) return std::nullopt;
  return static_cast<uint8_t>(value);
}

std::string zuvo_util_base64_encode(std::span<const uint8_t> bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += group_bytes) {
    const size_t count = std::min(group_bytes, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < count; ++i) group |= uint32_t{bytes[at + i]} << (16 - 8 * i);
    for (size_t i = 0; i < group_chars; ++i) {
      text += i <= count ? alphabet[group >> (18 - 6 * i) & 0x3F] : padding;
    }
  }
  return text;
}

eZUVO_ERR zuvo_util_base64_decode(std::string_view text, std::span<uint8_t> out) {
  text.remove_suffix(text.size() % group_chars);
  const size_t padded = text.ends_with("==") ? 2 : text.ends_with(padding) ? 1 : 0;
  const size_t data_chars = text.size() - padded;
  const size_t data_bytes = text.size() / group_chars * group_bytes - padded;

  size_t written = 0;
  for (size_t at = 0; at < text.size(); at += group_chars) {
    uint32_t group = 0;
    for (size_t i = 0; i < group_chars && at + i < data_chars; ++i) {
      const auto value = zuvo_util_base64_char_value(text[at + i]);
      if (!value) return ZUVO_ERR_FAILURE;
      group |= uint32_t{*value} << (18 - 6 * i);
    }
    for (size_t i = 0; i < group_bytes; ++i) {
      if (written == out.size()) return written >= data_bytes ? ZUVO_SUCCESS : ZUVO_ERR_NO_MEMORY;
      out[written++] = static_cast<uint8_t>(group >> (16 - 8 * i));
    }
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
