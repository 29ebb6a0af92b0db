// The text by which a connect request names its server:
//
//   host[:port][;tag]          a host name or an IPv4 address
//   [address][:port][;tag]     an IPv6 address
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarko {

inline constexpr size_t max_target_length = 256;

struct connect_target {
  std::string host;
  bool bracketed = false;
  std::optional<std::string> port_text;
  uint16_t port = 0;  // the number that port_text begins with, else 0
  std::optional<std::string> tag;
};

// Why a target text was refused: the part that is too long, with its length and the limit, or,
// with no limit, what is malformed. It never holds the text itself, since a tag may carry the
// session's masks.
struct target_fault {
  const char* what = "";
  size_t length = 0;
  size_t limit = 0;
};

// None for an unclosed bracket, a port above 65535, or a host or tag that is too long; then
// `fault`, when given, says which. The length of the whole text, at most max_target_length, is
// the connect request's to check before it is parsed.
std::optional<connect_target> parse_target(std::string_view text, target_fault* fault = nullptr);

}  // namespace zarko
