// The machine's network adapters, as the socket layer needs them to choose a local interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zarko::platform {

// One IP address of one adapter. Addresses are in network order; IPv4 uses the first four bytes.
struct adapter_address {
  std::string description;
  std::array<uint8_t, 6> mac{};
  bool loopback = false;
  bool ipv6 = false;
  std::array<uint8_t, 16> address{};
  std::array<uint8_t, 16> subnet_mask{};
  std::array<uint8_t, 16> gateway{};  // IPv4 only; zero when the adapter has no default route
};

// Lists the addresses of every adapter that is up. Returns 0, or the platform's error number.
int list_adapter_addresses(std::vector<adapter_address>& addresses);

}  // namespace zarko::platform
