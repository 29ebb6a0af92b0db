// Choosing the local interface, whose address, MAC address and subnet mask go into the
// configuration for the media transport and signalling to read.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/env.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "transport/socket/interfaces.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr int max_interfaces = 25;

eZUVO_SOCK_FAMILY wanted_family() {
  return zuvo_ip_mode == ip_mode::ipv4 ? ZUVO_AF_INET : ZUVO_AF_INET6;
}

std::string mac_text(const mac_address& mac) {
  char text[sizeof "00-00-00-00-00-00"];
  std::snprintf(text, sizeof text, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

// Whether a step has failed, which is then logged.
bool failed(eZUVO_ERR status, const char* function, const char* complaint) {
  if (status != ZUVO_SUCCESS) ZUVO_LOG_ERROR(VGMAC, status, "%s: %s", function, complaint);
  return status != ZUVO_SUCCESS;
}

std::vector<network_interface> list_interfaces(const char* function) {
  std::vector<network_interface> interfaces;
  if (const eZUVO_ERR status = zuvo_sock_get_intf_list(max_interfaces, interfaces)) {
    ZUVO_LOG_ERROR(VGMAC, status, "%s: zuvo_sock_get_intf_list() failed: %s (%d)!", function,
                   zuvo_sock_error_string(status), status);
  } else if (interfaces.empty()) {
    failed(ZUVO_ERR_FAILURE, function, "zuvo_sock_get_intf_list() failed to find any interfaces!");
  }
  return interfaces;
}

bool record_address(const char* function, std::string_view address) {
  return !failed(zuvo_mgmt_env_set_string_by_name("zarko.ip_address", true, address), function,
                 "Failed call to set ip address!");
}

bool record_mac_and_mask(const char* function, const network_interface& chosen) {
  if (failed(zuvo_gmac_set_mac_address(chosen.mac), function, "gmac_set_mac_address() failed!") ||
      failed(zuvo_mgmt_env_set_mac_addr(true, chosen.mac), function,
             "Failed zuvo_mgmt_env_set_mac_addr call!")) {
    return false;
  }
  return chosen.subnet_mask.empty() ||
         !failed(zuvo_mgmt_env_set_string_by_name("zarko.subnet_mask", true, chosen.subnet_mask),
                 function, "Failed to set subnet mask!");
}

// The address holds even when no interface is found to have it.
eZUVO_ERR select_given_address(const std::string& address) {
  constexpr const char* function = "vgmac_select_interface";
  ZUVO_LOG_INFO(VGMAC, "%s: Agent selected interface address: %s", function, address.c_str());
  if (!record_address(function, address) ||
      failed(zuvo_mgmt_env_set_uint32_by_name("zarko.address_given", true, 1), function,
             "Failed call to set ip_address_given!")) {
    return ZUVO_ERR_FAILURE;
  }

  const std::vector interfaces = list_interfaces(function);
  const auto match = std::ranges::find_if(interfaces, [&](const network_interface& entry) {
    return entry.address_text == address && entry.address.family == wanted_family();
  });
  if (match == interfaces.end()) {
    failed(ZUVO_ERR_FAILURE, function, "Did not find corresponding interface for MAC address!");
  } else if (record_mac_and_mask(function, *match)) {
    ZUVO_LOG_INFO(VGMAC, "%s: Set interface MAC address: %s", function,
                  mac_text(match->mac).c_str());
  }
  return ZUVO_SUCCESS;
}

// Whether an interface will do. Either way the log says so.
bool judge(int index, const network_interface& entry) {
  const bool ipv6_mode = wanted_family() == ZUVO_AF_INET6;
  const bool usable = entry.address.family == wanted_family() && entry.address_text != "0.0.0.0";
  const char* const verdict =
      usable ? (ipv6_mode ? "Found an IPv6 interface" : "Found an IPv4 interface")
             : (ipv6_mode ? "Not using interface in IPv6 mode" : "Not using interface");
  ZUVO_LOG_INFO(VGMAC, "%s: %d Addr: %s Desc: %s MAC: %s", verdict, index,
                entry.address_text.c_str(), entry.description.c_str(), mac_text(entry.mac).c_str());
  return usable;
}

eZUVO_ERR vgmac_select_interface_through_list() {
  int index = 0;
  for (const network_interface& entry : list_interfaces(__func__)) {
    if (!judge(index++, entry)) continue;
    ZUVO_LOG_INFO(VGMAC, "%s: Selected interface address: %s", __func__,
                  entry.address_text.c_str());
    const bool recorded =
        record_mac_and_mask(__func__, entry) && record_address(__func__, entry.address_text);
    return recorded ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE,
                 "%s: Failed to find a valid IPv4 interface in the 1st %d network interfaces!",
                 __func__, max_interfaces);
  return ZUVO_ERR_FAILURE;
}

}  // namespace

eZUVO_ERR vgmac_select_interface(std::optional<std::string_view> address) {
  return address ? select_given_address(std::string{*address})
                 : vgmac_select_interface_through_list();
}

}  // namespace zarko
