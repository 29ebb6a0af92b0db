// Network adapters over getifaddrs, with default gateways from /proc/net/route.
#include "platform/adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace zarko::platform {
namespace {

std::array<uint8_t, 16> address_bytes(const sockaddr* address) {
  std::array<uint8_t, 16> bytes{};
  if (address && address->sa_family == AF_INET) {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address && address->sa_family == AF_INET6) {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return bytes;
}

std::array<uint8_t, 6> find_mac(const ifaddrs* list, std::string_view adapter) {
  std::array<uint8_t, 6> mac{};
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (entry->ifa_name == adapter && link->sll_halen == mac.size()) {
      std::memcpy(mac.data(), link->sll_addr, mac.size());
    }
  }
  return mac;
}

std::array<uint8_t, 16> find_default_gateway(std::string_view adapter) {
  std::array<uint8_t, 16> bytes{};
  std::ifstream routes{"/proc/net/route"};
  for (std::string line; std::getline(routes, line);) {
    // The kernel prints each address as the word that its network-order bytes make in memory.
    std::string name;
    uint32_t destination = 0;
    uint32_t gateway = 0;
    std::istringstream fields{line};
    if (fields >> name >> std::hex >> destination >> gateway && name == adapter &&
        destination == 0) {
      std::memcpy(bytes.data(), &gateway, sizeof gateway);
      break;
    }
  }
  return bytes;
}

}  // namespace

int list_adapter_addresses(std::vector<adapter_address>& addresses) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner{list, freeifaddrs};

  addresses.clear();
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;

    // An alias such as "eth0:1" shares the hardware and the routes of "eth0".
    const std::string_view name = entry->ifa_name;
    const std::string_view adapter = name.substr(0, name.find(':'));
    adapter_address& found = addresses.emplace_back();
    found.description = name;
    found.mac = find_mac(list, adapter);
    found.loopback = entry->ifa_flags & IFF_LOOPBACK;
    found.ipv6 = family == AF_INET6;
    found.address = address_bytes(entry->ifa_addr);
    found.subnet_mask = address_bytes(entry->ifa_netmask);
    if (!found.ipv6) found.gateway = find_default_gateway(adapter);
  }
  return 0;
}

}  // namespace zarko::platform
