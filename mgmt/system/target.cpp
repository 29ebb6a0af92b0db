/*
 * Takes a target text apart, a bracketed host first, then the tag, then the port, and checks the
 * lengths and the port's range once the parts are known; a refusal names its fault.
 */
#include "mgmt/system/target.h"

#include <charconv>

#include "pri/context.h"

namespace zarko {
namespace {

// Splits what follows the first separator off the text.
std::optional<std::string> cut_at(char separator, std::string_view& text) {
  const size_t at = text.find(separator);
  if (at == text.npos) return std::nullopt;
  std::string tail{text.substr(at + 1)};
  text = text.substr(0, at);
  return tail;
}

std::nullopt_t refuse(target_fault* fault, target_fault found) {
  if (fault != nullptr) *fault = found;
  return std::nullopt;
}

}  // namespace

std::optional<connect_target> parse_target(std::string_view text, target_fault* fault) {
  connect_target target{.bracketed = text.starts_with('[')};
  if (target.bracketed) {
    const size_t close = text.find(']');
    if (close == text.npos) return refuse(fault, {"\"[\" without \"]\""});
    // The text starts with "[", so `close` is at least 1 and the length cannot wrap below zero:
    // "[::1]" has it at 4 and gives the 3 characters "::1".
    target.host = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
  }
  // The tag goes first, since it may hold colons of its own.
  target.tag = cut_at(';', text);
  target.port_text = cut_at(':', text);
  if (!target.bracketed) target.host = text;

  if (target.host.size() > max_address_length) {
    return refuse(fault, {"host", target.host.size(), max_address_length});
  }
  if (target.tag && target.tag->size() > max_session_tag_length) {
    return refuse(fault, {"tag", target.tag->size(), max_session_tag_length});
  }
  if (const auto& digits = target.port_text) {
    // Parsing stops at the first character that is no digit: "80x" gives 80, and "x" or an empty
    // text leaves 0. Only overflow is refused, as with 65536.
    const auto parsed =
        std::from_chars(digits->data(), digits->data() + digits->size(), target.port);
    if (parsed.ec == std::errc::result_out_of_range) {
      return refuse(fault, {"port above 65535"});
    }
  }
  return target;
}

}  // namespace zarko
