// The syntax of a settings file, which docs/configuration.md describes. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarko {

struct settings_item {
  std::string_view key;
  std::optional<std::string_view> value;  // none when no "=" followed the key

  bool operator==(const settings_item&) const = default;
};

// The items in their order, as views into `text`. A malformed item takes the rest of its line with
// it, and no more.
std::vector<settings_item> parse_buffer(std::string_view text);

// A decimal number at the start of the value. Negative numbers wrap around, so that to the unsigned
// clamp they are large; numbers beyond 32 bits saturate.
std::optional<uint32_t> parse_setting_number(std::string_view value);

}  // namespace zarko
