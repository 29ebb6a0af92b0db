// Address text in both directions: dotted quads, and the IPv6 forms of RFC 4291.
#include "transport/socket/address.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace zarko {
namespace {

constexpr size_t ipv4_size = 4;
constexpr size_t ipv6_size = 16;
constexpr size_t ipv6_groups = 8;
constexpr size_t embedded_ipv4_offset = ipv6_size - ipv4_size;

// The whole text as one number: digits only, any number of leading zeros.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool parse_ipv4(std::string_view text, std::span<uint8_t> bytes) {
  for (size_t i = 0; i < ipv4_size; ++i) {
    const size_t end = i + 1 < ipv4_size ? text.find('.') : text.size();
    if (end == text.npos) return false;
    const auto part = parse_number<uint8_t>(text.substr(0, end), 10);
    if (!part) return false;
    bytes[i] = *part;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

// Groups separated by single colons: one side of "::", or a whole address. Gives the bytes filled.
std::optional<size_t> parse_groups(std::string_view text, bool may_end_in_ipv4,
                                   std::span<uint8_t> bytes) {
  if (text.empty()) return 0;
  for (size_t filled = 0;;) {
    const size_t colon = text.find(':');
    const bool last = colon == text.npos;
    if (last && may_end_in_ipv4 && text.find('.') != text.npos) {
      if (filled + ipv4_size > bytes.size() || !parse_ipv4(text, bytes.subspan(filled))) break;
      return filled + ipv4_size;
    }
    const auto group = parse_number<uint16_t>(text.substr(0, colon), 16);
    if (!group || filled + 2 > bytes.size()) break;
    bytes[filled++] = static_cast<uint8_t>(*group >> 8);
    bytes[filled++] = static_cast<uint8_t>(*group);
    if (last) return filled;
    text.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool parse_ipv6(std::string_view text, std::span<uint8_t> bytes) {
  const size_t gap = text.find("::");
  if (gap == text.npos) return parse_groups(text, true, bytes) == ipv6_size;

  std::array<uint8_t, ipv6_size> tail{};
  const auto head_size = parse_groups(text.substr(0, gap), false, bytes);
  const auto tail_size = parse_groups(text.substr(gap + 2), true, tail);
  if (!head_size || !tail_size || *head_size + *tail_size >= ipv6_size) return false;
  std::copy_n(tail.begin(), *tail_size, bytes.last(*tail_size).begin());
  return true;
}

std::string format_ipv4(std::span<const uint8_t> bytes) {
  std::string text = std::to_string(bytes[0]);
  for (size_t i = 1; i < ipv4_size; ++i) text += '.' + std::to_string(bytes[i]);
  return text;
}

struct zero_run {
  size_t start = ipv6_groups;
  size_t length = 0;
};

// The first of the longest runs of at least two zero groups.
zero_run find_zero_run(const std::array<uint16_t, ipv6_groups>& groups) {
  zero_run best;
  size_t length = 0;
  for (size_t i = 0; i < ipv6_groups; ++i) {
    length = groups[i] == 0 ? length + 1 : 0;
    if (length >= 2 && length > best.length) best = {i + 1 - length, length};
  }
  return best;
}

std::string format_ipv6(std::span<const uint8_t> bytes) {
  std::array<uint16_t, ipv6_groups> groups{};
  for (size_t i = 0; i < ipv6_groups; ++i) {
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  const zero_run run = find_zero_run(groups);
  if (run.start == 0 && (run.length == 6 || (run.length == 5 && groups[5] == 0xFFFF))) {
    return (run.length == 6 ? "::" : "::ffff:") + format_ipv4(bytes.subspan(embedded_ipv4_offset));
  }

  std::string text;
  for (size_t i = 0; i < ipv6_groups; ++i) {
    if (i == run.start) {
      text += "::";
      i += run.length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char digits[4];
    text.append(digits, std::to_chars(std::begin(digits), std::end(digits), groups[i], 16).ptr);
  }
  return text;
}

}  // namespace

eZUVO_SOCK_ERR zuvo_sock_inet_pton(eZUVO_SOCK_FAMILY family, std::string_view text,
                                   ip_address& address) {
  if (family != ZUVO_AF_INET && family != ZUVO_AF_INET6) return ZUVO_SOCK_EAFNOSUPPORT;
  ip_address parsed{family};
  const auto parse = family == ZUVO_AF_INET ? parse_ipv4 : parse_ipv6;
  if (!parse(text, parsed.bytes)) return ZUVO_SOCK_INVALID_PARAMETER;
  address = parsed;
  return ZUVO_SOCK_OK;
}

std::string to_string(const ip_address& address) {
  if (address.family == ZUVO_AF_INET) return format_ipv4(address.bytes);
  if (address.family == ZUVO_AF_INET6) return format_ipv6(address.bytes);
  return {};
}

eZUVO_SOCK_ERR zuvo_sock_inet_ntop(const ip_address& address, std::span<char> text) {
  const std::string formatted = to_string(address);
  if (formatted.empty()) return ZUVO_SOCK_EAFNOSUPPORT;
  if (formatted.size() >= text.size()) return ZUVO_SOCK_INVALID_PARAMETER;
  std::copy_n(formatted.c_str(), formatted.size() + 1, text.begin());
  return ZUVO_SOCK_OK;
}

uint32_t zuvo_sock_inet_addr(std::string_view text) {
  std::array<uint8_t, ipv4_size> bytes{};
  uint32_t address = invalid_inet_addr;
  if (parse_ipv4(text, bytes)) std::memcpy(&address, bytes.data(), ipv4_size);
  return address;
}

std::string zuvo_sock_inet_ntoa(uint32_t address) {
  std::array<uint8_t, ipv4_size> bytes{};
  std::memcpy(bytes.data(), &address, ipv4_size);
  return format_ipv4(bytes);
}

eZUVO_SOCK_FAMILY zuvo_sock_get_addr_family(std::string_view text) {
  for (const eZUVO_SOCK_FAMILY family : {ZUVO_AF_INET, ZUVO_AF_INET6}) {
    ip_address ignored;
    if (zuvo_sock_inet_pton(family, text, ignored) == ZUVO_SOCK_OK) return family;
  }
  return ZUVO_AF_INVALID;
}

ip_address to_ipv4_mapped(const ip_address& ipv4) {
  ip_address mapped{ZUVO_AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}};
  std::copy_n(ipv4.bytes.begin(), ipv4_size, mapped.bytes.begin() + embedded_ipv4_offset);
  return mapped;
}

}  // namespace zarko
