// Writing the prefilter's byte codes.

#include "testbed/encoder/byte_codes.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "runtime/fatal.h"

namespace zarko::testbed {
namespace {

constexpr size_t colour_bytes = 3;
constexpr uint8_t escape_own_byte = 0;
// Defines entries one by one: the command is 2 plus the length of each.
constexpr uint8_t define_colours = 2 + colour_bytes;

// Every byte for itself, the rarest of them as the escape.
std::vector<uint8_t> in_identity_table(std::span<const uint8_t> colours) {
  std::array<size_t, 256> counts{};
  for (const uint8_t byte : colours) ++counts[byte];
  const auto escape = static_cast<uint8_t>(std::ranges::min_element(counts) - counts.begin());
  std::vector<uint8_t> codes{escape};
  codes.reserve(colours.size() + counts[escape] + 1);
  for (const uint8_t byte : colours) {
    codes.push_back(byte);
    if (byte == escape) codes.push_back(escape_own_byte);
  }
  return codes;
}

// A byte for each colour, its entry defined where the colour first comes. Gives nothing when the
// slice has more colours than the table has entries beside the escape.
std::vector<uint8_t> in_colour_table(std::span<const uint8_t> colours) {
  constexpr uint8_t escape = 0xFF;
  constexpr size_t entries = escape;
  std::unordered_map<uint32_t, uint8_t> entry_of;
  std::vector<uint8_t> codes{escape};
  for (size_t at = 0; at < colours.size(); at += colour_bytes) {
    const uint32_t colour = colours[at] << 16 | colours[at + 1] << 8 | colours[at + 2];
    const auto [place, is_new] =
        entry_of.try_emplace(colour, static_cast<uint8_t>(entry_of.size()));
    if (is_new) {
      if (entry_of.size() > entries) return {};
      codes.insert(codes.end(), {escape, define_colours, 1, place->second});
      codes.insert(codes.end(), colours.begin() + at, colours.begin() + at + colour_bytes);
    }
    codes.push_back(place->second);
  }
  return codes;
}

}  // namespace

std::vector<uint8_t> prefilter_codes(std::span<const uint8_t> colours) {
  ZUVO_ASSERT(colours.size() % colour_bytes == 0);
  if (colours.empty()) return {};
  std::vector<uint8_t> identity = in_identity_table(colours);
  std::vector<uint8_t> table = in_colour_table(colours);
  return !table.empty() && table.size() < identity.size() ? table : identity;
}

}  // namespace zarko::testbed
