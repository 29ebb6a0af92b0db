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

// None for an unclosed bracket, a port above 65535, or a target, host or tag that is too long.
std::optional<connect_target> parse_target(std::string_view text);

}  // namespace zarko
