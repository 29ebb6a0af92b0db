#include "mgmt/trace_route.h"

#include <atomic>

#include "mgmt/tracert_util.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/rtos.h"
#include "testbed/session/support.h"
#include "transport/socket/socket.h"

namespace zarko::test {
namespace {

bool may_open_raw_sockets() {
  socket_handle socket = invalid_socket;
  return zuvo_sock_socket(ZUVO_AF_INET, socket_type::raw_icmp, socket) == ZUVO_SOCK_OK &&
         zuvo_sock_socket_close(socket) == ZUVO_SOCK_OK;
}

uint32_t trace_to(const std::string& address) {
  static std::atomic<uint32_t> outcome;
  static const eZUVO_ERR registered = zuvo_mgmt_trace_route_register_cback(
      [](void*, trace_route_outcome result) { outcome = static_cast<uint32_t>(result); }, nullptr);
  EXPECT_OK(registered);
  outcome = 0;
  zuvo_pri_ctxt_get(0)->peer_address = address;
  EXPECT_OK(zuvo_mgmt_trace_route_start());
  EXPECT_TRUE(wait_until([] { return outcome != 0; }));
  return outcome;
}

TEST(trace_route, reports_the_outcome_of_each_trigger) {
  start_runtime();
  ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
  EXPECT_EQ(zuvo_mgmt_trace_route_start(), ZUVO_ERR_NOT_READY);
  ASSERT_OK(zuvo_mgmt_trace_route_init());
  EXPECT_EQ(zuvo_mgmt_trace_route_init(), ZUVO_ERR_NOT_READY);
  ASSERT_OK(zuvo_rtos_open());

  EXPECT_EQ(trace_to("localhost"), 2u);
  EXPECT_EQ(trace_to("127.0.0.1"), may_open_raw_sockets() ? 1u : 4u);
  EXPECT_EQ(open_socket_count(), 0u);

  zuvo_ip_mode = ip_mode::ipv6;
  EXPECT_OK(zuvo_mgmt_trace_route_init());
}

TEST(trace_route, loopback_is_one_hop_that_answers_every_probe) {
  start_runtime();
  std::vector<trace_route_hop> hops;
  EXPECT_EQ(cZUVO_TRACERT_UTIL::trace_route_by_ip("127.0.0.1", hops, {.data_size = 193}),
            ZUVO_ERR_FAILURE);
  if (!may_open_raw_sockets()) GTEST_SKIP() << "needs the right to open raw sockets";

  ASSERT_OK(cZUVO_TRACERT_UTIL::trace_route("localhost", hops, {.data_size = 33, .probes = 11}));
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0].address, "127.0.0.1");
  EXPECT_THAT(hops[0].rtt_ms,
              testing::AllOf(testing::SizeIs(10),
                             testing::Each(testing::Lt(trace_route_hop::bad_checksum))));
  EXPECT_TRUE(log_contains("trace complete.  1 hops detected"));
  EXPECT_TRUE(log_contains("ms -- ip:        127.0.0.1 -- name: "));
}

// What goes on the wire, as a second raw socket sees it: RFC 792's echo request, with the checksum
// worked out by hand over an odd number of data bytes.
TEST(trace_route, sends_echo_requests_as_rfc_792_has_them) {
  start_runtime();
  if (!may_open_raw_sockets()) GTEST_SKIP() << "needs the right to open raw sockets";
  socket_handle observer = invalid_socket;
  ASSERT_EQ(zuvo_sock_socket(ZUVO_AF_INET, socket_type::raw_icmp, observer), ZUVO_SOCK_OK);

  std::vector<trace_route_hop> hops;
  ASSERT_OK(
      cZUVO_TRACERT_UTIL::trace_route_by_ip("127.0.0.1", hops, {.data_size = 5, .probes = 1}));
  std::vector<std::string> requests;
  while (zuvo_sock_select(observer, ZUVO_SOCK_EVENT_READ, 0) == ZUVO_SOCK_OK) {
    std::array<uint8_t, 1500> datagram;
    size_t size = 0;
    socket_address source;
    ASSERT_EQ(zuvo_sock_recvfrom(observer, datagram, size, source), ZUVO_SOCK_OK);
    const size_t ip_header = size_t{datagram[0] & 0xFu} * 4;
    const byte_view message = byte_view{datagram}.first(size).subspan(ip_header);
    // Other traces on this machine may be seen too, but none of this size but this test's.
    if (message.size() == 13 && message[0] == 8) requests.push_back(to_hex(message));
  }
  EXPECT_OK(zuvo_sock_socket_close(observer));
  EXPECT_THAT(requests, testing::AllOf(testing::Not(testing::IsEmpty()),
                                       testing::Each("08005a0f34ff00007878787878")));
}

}  // namespace
}  // namespace zarko::test
