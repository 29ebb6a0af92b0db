// What this endpoint is. Both roles run the same components, which branch on these.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarko {

inline constexpr uint32_t device_number_client = 0x1100;
inline constexpr uint32_t device_number_host = 0x1200;

// Set once at start-up, before any thread runs.
inline uint32_t device_number = device_number_client;
inline bool zuvo_device_is_client = true;

inline void set_device_role(bool is_client) {
  zuvo_device_is_client = is_client;
  device_number = is_client ? device_number_client : device_number_host;
}

enum class ip_mode : uint32_t { ipv4 = 0, ipv6 = 1, dual = 2 };

// The client sets it for each target; the host role once, and only it can be dual.
inline std::atomic<ip_mode> zuvo_ip_mode{ip_mode::ipv4};

}  // namespace zarko
