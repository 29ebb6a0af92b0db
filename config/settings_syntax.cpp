// A settings file is a run of tokens, read in threes: key, "=", value. Lines matter only for
// finding the way back in after a mistake.
#include "config/settings_syntax.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "platform/ascii.h"

namespace zarko {
namespace {

struct token {
  std::string_view text;
  size_t line;
};

// Takes what comes before the first of the `ends` off the text.
std::string_view take_until(std::string_view& text, std::string_view ends) {
  const std::string_view taken = text.substr(0, text.find_first_of(ends));
  text.remove_prefix(taken.size());
  return taken;
}

// A comment begins even inside quotes, and no token reaches past its line.
std::vector<token> split_into_tokens(std::string_view text) {
  std::vector<token> tokens;
  for (size_t line = 0; !text.empty();) {
    switch (text.front()) {
      case '\n': ++line; [[fallthrough]];
      case '\r':
      case '\t':
      case ' ': text.remove_prefix(1); break;
      case '#': take_until(text, "\r\n"); break;
      case '"':
        text.remove_prefix(1);
        tokens.push_back({take_until(text, "\"#\n"), line});
        if (text.starts_with('"')) text.remove_prefix(1);
        break;
      default: tokens.push_back({take_until(text, " \t\r\n\"#"), line});
    }
  }
  return tokens;
}

bool is_equals_sign(std::span<const token> tokens, size_t at) {
  return at < tokens.size() && tokens[at].text == "=";
}

// After "key =", the next line's key must not be taken for the missing value.
bool has_value(std::span<const token> item) {
  return item.size() > 2 && (item[2].line == item[1].line || !is_equals_sign(item, 3));
}

}  // namespace

std::vector<settings_item> parse_buffer(std::string_view text) {
  text = platform::without_byte_order_mark(text.substr(0, text.find('\0')));
  const std::vector<token> tokens = split_into_tokens(text);

  std::vector<settings_item> items;
  for (std::span rest{tokens}; !rest.empty();) {
    const token key = rest.front();
    if (!is_equals_sign(rest, 1)) {
      items.push_back({key.text, std::nullopt});
      while (!rest.empty() && rest.front().line == key.line) rest = rest.subspan(1);
    } else if (has_value(rest)) {
      items.push_back({key.text, rest[2].text});
      rest = rest.subspan(3);
    } else {
      rest = rest.subspan(2);
    }
  }
  return items;
}

std::optional<uint32_t> parse_setting_number(std::string_view value) {
  const std::string text{value};
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return static_cast<uint32_t>(std::clamp<long long>(number, INT32_MIN, UINT32_MAX));
}

}  // namespace zarko
