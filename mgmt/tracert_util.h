// Traces the route to an IPv4 address with ICMP echo requests of rising time-to-live. It needs the
// right to open raw sockets, and blocks its caller for the whole trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/status.h"

namespace zarko {

struct trace_route_hop {
  static constexpr uint32_t no_reply = 0xFFFFFFFF;
  static constexpr uint32_t bad_checksum = 0xFFFFFFFE;

  std::string name = "Request timed out.";  // the host name, or failing that the address
  std::string address;                      // empty when nothing answered
  std::vector<uint32_t> rtt_ms;             // one for each probe, or one of the values above
};

enum class trace_route_log_mode : uint32_t { silent = 0, detail = 1, info = 2, console = 3 };

struct trace_route_settings {
  uint16_t max_hops = 30;
  trace_route_log_mode log_mode = trace_route_log_mode::info;
  uint32_t data_size = 32;  // at most 192
  uint32_t probes = 3;      // for each hop; at most 10
  uint32_t timeout_ms = 3000;
};

class cZUVO_TRACERT_UTIL {
 public:
  // ZUVO_ERR_FAILURE when a socket call fails. A hop that does not answer is no failure.
  static eZUVO_ERR trace_route_by_ip(const std::string& address, std::vector<trace_route_hop>& hops,
                                     trace_route_settings settings);

  // The same, to the first IPv4 address of a name.
  static eZUVO_ERR trace_route(const std::string& host_name, std::vector<trace_route_hop>& hops,
                               const trace_route_settings& settings);
};

}  // namespace zarko
