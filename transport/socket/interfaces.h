// The host's network interfaces, for the virtual GMAC to choose its own from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "transport/socket/address.h"

namespace zarko {

struct network_interface {
  ip_address address;
  std::string address_text;
  std::array<uint8_t, 6> mac{};
  std::string description;
  std::string subnet_mask;  // IPv4 only
  std::string gateway;      // IPv4 only
};

// At most `most` interfaces, one for each address, with loopback addresses last.
eZUVO_ERR zuvo_sock_get_intf_list(size_t most, std::vector<network_interface>& interfaces);

}  // namespace zarko
