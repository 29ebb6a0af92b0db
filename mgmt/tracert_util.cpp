// The probes of a trace route, and the lines that report them.
#include "mgmt/tracert_util.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "runtime/bytes.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"
#include "transport/socket/socket.h"

namespace zarko {
namespace {

constexpr uint32_t icmp_header_size = 8;
constexpr uint32_t largest_request = 200;
constexpr uint32_t max_probes = 10;
constexpr size_t largest_reply = 1500;
constexpr size_t ip_header_size = 20;
constexpr uint8_t icmp_echo_request = 8;
constexpr uint16_t echo_identifier = 0x34FF;
constexpr size_t icmp_checksum_offset = 2;

[[gnu::format(printf, 3, 4)]] void say(trace_route_log_mode mode, eZUVO_EVENT_LEVEL level,
                                       const char* format, ...) {
  using enum trace_route_log_mode;
  va_list arguments;
  va_start(arguments, format);
  if (mode == console) {
    std::vprintf(format, arguments);
    std::putchar('\n');
  } else if ((mode == detail || mode == info) && event_is_logged(ZUVO_EVENT_CAT_SOCK_UTIL, level)) {
    const eZUVO_ERR status = level == ZUVO_EVENT_LEVEL_ERROR ? ZUVO_ERR_FAILURE : ZUVO_SUCCESS;
    zuvo_event_vlog(ZUVO_EVENT_CAT_SOCK_UTIL, level, status, format, arguments);
  }
  va_end(arguments);
}

// RFC 1071. Over a message that holds its own checksum it is 0.
uint16_t internet_checksum(byte_view message) {
  uint32_t sum = 0;
  for (size_t i = 0; i < message.size(); ++i) sum += i % 2 == 0 ? message[i] << 8 : message[i];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> echo_request(uint16_t sequence, uint32_t data_size) {
  std::vector<uint8_t> request(icmp_header_size + data_size, 'x');
  byte_writer out{request};
  out.u8(icmp_echo_request);
  out.zeros(3);  // the code, and the checksum for now
  out.u16_be(echo_identifier);
  out.u16_be(sequence);
  store_be<uint16_t>(&request[icmp_checksum_offset], internet_checksum(request));
  return request;
}

std::string rtt_text(const trace_route_hop& hop) {
  std::string text;
  int probe = 0;
  for (const uint32_t rtt : hop.rtt_ms) {
    const bool failed = rtt == trace_route_hop::no_reply || rtt == trace_route_hop::bad_checksum;
    const std::string time = failed ? "*   " : rtt == 0 ? "<1 ms" : std::to_string(rtt) + " ms";
    char entry[32];
    std::snprintf(entry, sizeof entry, "[%d]:%9s", ++probe, time.c_str());
    text += (text.empty() ? "" : ",  ") + std::string{entry};
  }
  return text;
}

void report(const std::vector<trace_route_hop>& hops, trace_route_log_mode mode) {
  const auto level =
      mode == trace_route_log_mode::info ? ZUVO_EVENT_LEVEL_INFO : ZUVO_EVENT_LEVEL_DETAIL;
  say(mode, level, "trace_route: ---->  trace complete.  %d hops detected \n",
      static_cast<int>(hops.size()));
  int number = 0;
  for (const trace_route_hop& hop : hops) {
    say(mode, level, "hop [%2d] -- rtt %s -- ip: %16s -- name: %25s", ++number,
        rtt_text(hop).c_str(), hop.address.c_str(), hop.name.c_str());
  }
}

// The raw socket of one trace.
class prober {
 public:
  prober(const ip_address& target, const trace_route_settings& settings)
      : target_{target}, settings_{settings} {}
  prober(const prober&) = delete;
  prober& operator=(const prober&) = delete;
  ~prober();

  eZUVO_ERR trace(std::vector<trace_route_hop>& hops);

 private:
  eZUVO_ERR probe_hop(int time_to_live, trace_route_hop& hop);
  eZUVO_ERR await_reply(uint32_t& rtt_ms, std::optional<ip_address>& sender);
  eZUVO_ERR fail(eZUVO_SOCK_ERR error, const char* format) const;

  const ip_address target_;
  const trace_route_settings settings_;
  socket_handle socket_ = invalid_socket;
};

prober::~prober() {
  if (socket_ == invalid_socket) return;
  const auto complain = [this](eZUVO_SOCK_ERR error, const char* format) {
    if (error == ZUVO_SOCK_OK) return;
    say(settings_.log_mode, ZUVO_EVENT_LEVEL_ERROR, format, "cZUVO_TRACERT_UTIL::trace_route_by_ip",
        socket_, zuvo_sock_error_string(error));
  };
  complain(zuvo_sock_shutdown(socket_), "%s() shutdown failed for trace_route socket %d - %s");
  complain(zuvo_sock_socket_close(socket_), "%s() close failed for trace_route socket %d - %s");
}

eZUVO_ERR prober::fail(eZUVO_SOCK_ERR error, const char* format) const {
  say(settings_.log_mode, ZUVO_EVENT_LEVEL_ERROR, format, error);
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR prober::trace(std::vector<trace_route_hop>& hops) {
  if (const auto error = zuvo_sock_socket(ZUVO_AF_INET, socket_type::raw_icmp, socket_)) {
    return fail(error, "trace_route: error [%d] occurred in socket operation");
  }
  const std::string target = to_string(target_);
  for (int time_to_live = 1; time_to_live <= settings_.max_hops; ++time_to_live) {
    trace_route_hop hop;
    if (const eZUVO_ERR status = probe_hop(time_to_live, hop)) return status;
    hops.push_back(hop);
    if (hop.address == target) break;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR prober::probe_hop(int time_to_live, trace_route_hop& hop) {
  if (const auto error = zuvo_sock_setsockopt(socket_, socket_option::time_to_live, time_to_live)) {
    return fail(error, "trace_route: An error [%d] occurred in setsockopt operation");
  }
  const auto request =
      echo_request(static_cast<uint16_t>(2 * (time_to_live - 1)), settings_.data_size);
  std::optional<ip_address> sender;
  hop.rtt_ms.assign(settings_.probes, trace_route_hop::no_reply);
  for (uint32_t& rtt_ms : hop.rtt_ms) {
    size_t sent = 0;
    if (const eZUVO_SOCK_ERR error = zuvo_sock_sendto(socket_, request, sent, {target_})) {
      return fail(error, "trace_route: error [%d] occurred in sendto operation");
    }
    if (const eZUVO_ERR status = await_reply(rtt_ms, sender)) return status;
  }
  if (sender) {
    hop.name = hop.address = to_string(*sender);
    zuvo_sock_getnameinfo(*sender, hop.name);
  }
  return ZUVO_SUCCESS;
}

// Any ICMP message from anyone counts as the reply, but for an echo request: on loopback a raw
// socket also reads what it sent itself. Without a reply both outputs stay as they are.
eZUVO_ERR prober::await_reply(uint32_t& rtt_ms, std::optional<ip_address>& sender) {
  const uint64_t start = zuvo_rtos_clock_get_ms();
  const auto elapsed = [start] { return static_cast<uint32_t>(zuvo_rtos_clock_get_ms() - start); };
  for (uint32_t waited = 0; waited <= settings_.timeout_ms; waited = elapsed()) {
    const auto waiting =
        zuvo_sock_select(socket_, ZUVO_SOCK_EVENT_READ, settings_.timeout_ms - waited);
    if (waiting == ZUVO_SOCK_ETIMEDOUT) break;
    if (waiting != ZUVO_SOCK_OK)
      return fail(waiting, "trace_route: error [%d] occured in select operation");

    std::array<uint8_t, largest_reply> datagram;
    size_t size = 0;
    socket_address source;
    if (const eZUVO_SOCK_ERR error = zuvo_sock_recvfrom(socket_, datagram, size, source)) {
      return fail(error, "trace_route: error [%d] occured in recvfrom operation");
    }
    byte_reader in{byte_view{datagram}.first(size)};
    in.skip(ip_header_size);
    const byte_view message = in.rest();
    if (!message.empty() && message[0] == icmp_echo_request) continue;
    rtt_ms = internet_checksum(message) == 0 ? elapsed() : trace_route_hop::bad_checksum;
    sender = source.ip;
    break;
  }
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR cZUVO_TRACERT_UTIL::trace_route_by_ip(const std::string& address,
                                                std::vector<trace_route_hop>& hops,
                                                trace_route_settings settings) {
  hops.clear();
  const trace_route_log_mode mode = settings.log_mode;
  if (settings.data_size > largest_request - icmp_header_size) {
    say(mode, ZUVO_EVENT_LEVEL_ERROR,
        "trace_route: requested message size (%d) plus header (%d) larger than max buffer size (%d)",
        settings.data_size, icmp_header_size, largest_request);
    return ZUVO_ERR_FAILURE;
  }
  if (settings.probes > max_probes) {
    settings.probes = max_probes;
    say(mode, ZUVO_EVENT_LEVEL_DETAIL, "trace_route: setting maximum of retries at each hop to %d",
        max_probes);
  }
  ip_address target;
  if (zuvo_sock_inet_pton(ZUVO_AF_INET, address, target) != ZUVO_SOCK_OK) return ZUVO_ERR_FAILURE;

  say(mode, ZUVO_EVENT_LEVEL_DETAIL,
      "trace_route: tracing route to IP address: %s over a maximum of %d hop(s)", address.c_str(),
      settings.max_hops);
  const eZUVO_ERR status = prober{target, settings}.trace(hops);
  if (status == ZUVO_SUCCESS) report(hops, mode);
  return status;
}

eZUVO_ERR cZUVO_TRACERT_UTIL::trace_route(const std::string& host_name,
                                          std::vector<trace_route_hop>& hops,
                                          const trace_route_settings& settings) {
  std::vector<ip_address> addresses;
  if (zuvo_sock_gethostbyname(host_name, ZUVO_AF_INET, addresses) != ZUVO_SOCK_OK) {
    say(settings.log_mode, ZUVO_EVENT_LEVEL_ERROR, "trace_route: unable to resolve hostname %s",
        host_name.c_str());
    return ZUVO_ERR_FAILURE;
  }
  return trace_route_by_ip(to_string(addresses.front()), hops, settings);
}

}  // namespace zarko
