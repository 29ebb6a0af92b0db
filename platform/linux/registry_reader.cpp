// The text of a registry file, registry.ini in the machine-wide product folder:
//
//   ; a comment
//   [SOFTWARE\Zentrivo\Client\Zarko]
//   ForceTunnel = 1
//   LogFolder = "/var/log/zarko"
//
// A line that is none of these is passed over. The text is read once, line by line, into a fresh
// index; nothing here keeps it.
#include <charconv>

#include "platform/ascii.h"
#include "platform/linux/registry_index.h"

namespace zarko::registry {
namespace {

bool is_enclosed(std::string_view text, char open, char close) {
  return text.size() >= 2 && text.front() == open && text.back() == close;
}

std::string_view unquoted(std::string_view text) {
  return is_enclosed(text, '"', '"') ? text.substr(1, text.size() - 2) : text;
}

std::optional<uint32_t> parse_number(std::string_view text) {
  const bool hexadecimal = platform::equal_ignoring_case(text.substr(0, 2), "0x");
  if (hexadecimal) text.remove_prefix(2);
  uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, hexadecimal ? 16 : 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

value value_of(std::string_view name, std::string_view data) {
  if (const auto number = parse_number(data)) return {std::string{name}, *number};
  return {std::string{name}, std::string{unquoted(data)}};
}

}  // namespace

registry_index parse_registry(std::string_view text, uint64_t generation) {
  registry_index index{generation};
  std::optional<size_t> current;
  text = platform::without_byte_order_mark(text);
  while (!text.empty()) {
    const size_t length = std::min(text.find('\n'), text.size() - 1) + 1;
    const std::string_view line = trimmed(text.substr(0, length), " \t\r\n");
    text.remove_prefix(length);

    if (line.starts_with(';') || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // The values under a broken heading must not land in the key before it.
      current = is_enclosed(line, '[', ']')
                    ? std::optional{index.define_key(trimmed(line, "[] \t"))}
                    : std::nullopt;
    } else if (const size_t equals = line.find('='); current && equals != line.npos) {
      index.define_value(*current, value_of(unquoted(trimmed(line.substr(0, equals), " \t\r")),
                                            trimmed(line.substr(equals + 1), " \t\r")));
    }
  }
  return index;
}

}  // namespace zarko::registry
