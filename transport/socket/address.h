// IP addresses as values, and their conversion to and from text. The converters are our own, so
// that every platform accepts and prints the same forms. Pure functions: any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/socket/socket_error.h"

namespace zarko {

enum eZUVO_SOCK_FAMILY : int32_t {
  ZUVO_AF_INVALID = -1,
  ZUVO_AF_UNSPEC = 0,
  ZUVO_AF_INET = 2,
  ZUVO_AF_INET6 = 23,
};

struct ip_address {
  eZUVO_SOCK_FAMILY family = ZUVO_AF_UNSPEC;
  // Network order. IPv4 uses the first four bytes; all zero is the family's "any" address.
  std::array<uint8_t, 16> bytes{};

  bool operator==(const ip_address&) const = default;
};

struct socket_address {
  ip_address ip;
  uint16_t port = 0;      // host order
  uint32_t scope_id = 0;  // the link of an IPv6 link-local address

  bool operator==(const socket_address&) const = default;
};

// Text to binary; `address` is written only on success. ZUVO_SOCK_INVALID_PARAMETER for a
// malformed text, ZUVO_SOCK_EAFNOSUPPORT for a family other than IPv4 and IPv6.
eZUVO_SOCK_ERR zuvo_sock_inet_pton(eZUVO_SOCK_FAMILY family, std::string_view text,
                                   ip_address& address);

// Binary to NUL-terminated text. ZUVO_SOCK_INVALID_PARAMETER when it does not fit.
eZUVO_SOCK_ERR zuvo_sock_inet_ntop(const ip_address& address, std::span<char> text);

// The same as a string; empty for an address without a family.
std::string to_string(const ip_address& address);

// An IPv4 address as one word whose bytes in memory are in network order; all ones for a text
// that is not a dotted quad.
inline constexpr uint32_t invalid_inet_addr = 0xFFFFFFFF;
uint32_t zuvo_sock_inet_addr(std::string_view text);
std::string zuvo_sock_inet_ntoa(uint32_t address);

// ZUVO_AF_INET, ZUVO_AF_INET6, or ZUVO_AF_INVALID for a text that is no address (a host name).
eZUVO_SOCK_FAMILY zuvo_sock_get_addr_family(std::string_view text);

// a.b.c.d as ::ffff:a.b.c.d, the form in which a dual-stack socket reaches an IPv4 peer.
ip_address to_ipv4_mapped(const ip_address& ipv4);

}  // namespace zarko
