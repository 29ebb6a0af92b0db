// Well-formed UTF-8 is RFC 3629's: each lead byte allows one length, every further byte is a
// continuation (10xxxxxx), and the value is the shortest form of a scalar value. A byte that starts
// no such character is blanked alone, so what follows it is judged afresh: a character cut short
// loses its bytes one by one, and the next character survives.
#include "runtime/util/printable.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zarko {
namespace {

constexpr char blank = ' ';
constexpr uint8_t first_printable = 0x20;
constexpr uint8_t del = 0x7F;
constexpr char32_t last_c1_control = 0x9F;
constexpr char32_t max_code_point = 0x10FFFF;
constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t last_surrogate = 0xDFFF;

// By a character's length in bytes: the least value that needs that many.
constexpr std::array<char32_t, 5> least_value = {0, 0, 0x80, 0x800, 0x10000};

size_t length_by_lead(uint8_t lead) {
  if (lead < 0xC0) return 0;  // ASCII is not asked for; 80 to BF only continue a character
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

// The length of the well-formed character at the start of `text`, with its value; 0 if there is
// none. `text` begins with a byte of 0x80 or more.
size_t character_at(std::span<const char> text, char32_t& value) {
  const auto lead = static_cast<uint8_t>(text[0]);
  const size_t length = length_by_lead(lead);
  if (length == 0 || length > text.size()) return 0;
  value = lead & (0x7Fu >> length);
  for (const char each : text.subspan(1, length - 1)) {
    const auto trail = static_cast<uint8_t>(each);
    if ((trail & 0xC0) != 0x80) return 0;
    value = value << 6 | (trail & 0x3Fu);
  }
  if (value < least_value[length] || value > max_code_point ||
      (value >= first_surrogate && value <= last_surrogate)) {
    return 0;
  }
  return length;
}

}  // namespace

void blank_unprintable(std::span<char> text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte >= first_printable && byte < del) {
      ++i;
      continue;
    }
    char32_t value = 0;
    const size_t length = byte > del ? character_at(text.subspan(i), value) : 0;
    if (length == 0) {
      text[i++] = blank;
      continue;
    }
    if (value <= last_c1_control) std::fill_n(text.begin() + i, length, blank);
    i += length;
  }
}

}  // namespace zarko
