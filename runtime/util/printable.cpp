// A byte that starts no well-formed UTF-8 character (RFC 3629's, as the reader in utf.h takes them)
// is blanked alone, so what follows it is judged afresh: a character cut short loses its bytes one
// by one, and the next character survives.
#include "runtime/util/printable.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/util/utf.h"

namespace zarko {
namespace {

constexpr char blank = ' ';
constexpr uint8_t first_printable = 0x20;
constexpr uint8_t del = 0x7F;
constexpr char32_t last_c1_control = 0x9F;

}  // namespace

void blank_unprintable(std::span<char> text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte >= first_printable && byte < del) {
      ++i;
      continue;
    }
    std::string_view rest{text.data() + i, text.size() - i};
    const std::optional<char32_t> character = byte > del ? zuvo_util_utf8_take(rest) : std::nullopt;
    if (!character) {
      text[i++] = blank;
      continue;
    }
    const size_t length = text.size() - i - rest.size();
    if (*character <= last_c1_control) std::fill_n(text.begin() + i, length, blank);
    i += length;
  }
}

}  // namespace zarko
