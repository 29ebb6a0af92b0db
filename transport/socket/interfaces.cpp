// The list is read from the adapters themselves. Resolving the host's own name, which gives the
// same on Windows, gives a loopback alias or a name-server time-out on many Linux machines.
#include "transport/socket/interfaces.h"

#include <algorithm>

#include "platform/adapters.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

network_interface describe(const platform::adapter_address& adapter) {
  const ip_address address{adapter.ipv6 ? ZUVO_AF_INET6 : ZUVO_AF_INET, adapter.address};
  network_interface entry{address, to_string(address), adapter.mac, adapter.description};
  if (!adapter.ipv6) {
    entry.subnet_mask = to_string({ZUVO_AF_INET, adapter.subnet_mask});
    entry.gateway = to_string({ZUVO_AF_INET, adapter.gateway});
  }
  return entry;
}

}  // namespace

eZUVO_ERR zuvo_sock_get_intf_list(size_t most, std::vector<network_interface>& interfaces) {
  std::vector<platform::adapter_address> adapters;
  if (const int error = platform::list_adapter_addresses(adapters)) {
    ZUVO_LOG_ERROR(COMMON, ZUVO_ERR_FAILURE,
                   "zuvo_sock_get_intf_list() GetAdaptersAddresses() failed: %d", error);
    return ZUVO_ERR_FAILURE;
  }
  std::ranges::stable_partition(adapters, [](const auto& adapter) { return !adapter.loopback; });
  adapters.resize(std::min(most, adapters.size()));

  interfaces.clear();
  for (const platform::adapter_address& adapter : adapters) interfaces.push_back(describe(adapter));
  return ZUVO_SUCCESS;
}

}  // namespace zarko
