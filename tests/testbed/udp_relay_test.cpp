/*
 * Sends datagrams over loopback through a relay and compares what comes out with the relay's own
 * counters. One test runs a hundred numbered datagrams under chosen seeds, the other goes through
 * a cut, its end and a one-way delay. Forwarding runs alongside the test, so both poll the
 * counters before they go on.
 */
#include "testbed/relay/udp_relay.h"

#include <algorithm>

#include "tests/support/sockets.h"

namespace zarko::test {
namespace {

using testbed::udp_relay;

// Sends the numbers 0 to 99 towards the server and gives what arrives.
bytes arrivals(uint32_t seed, const testbed::impairment& conditions,
               testbed::relay_counts& counts) {
  test_socket client{socket_type::udp}, server{socket_type::udp};
  udp_relay relay{seed};
  relay.set_server(server.port());
  relay.impair(conditions);
  for (uint8_t number = 0; number < 100; ++number)
    client.send({&number, 1}, loopback(relay.client_port()));
  // Balancing the counters also waits for datagrams still held back: with 18 lost and 20
  // duplicated, 102 must have been forwarded. The last poll leaves its values in the caller's
  // counts.
  EXPECT_TRUE(wait_until([&] {
    counts = relay.counts(udp_relay::to_server);
    return counts.received == 100 && counts.forwarded == 100 - counts.lost + counts.duplicated;
  }));
  bytes numbers;
  while (numbers.size() < counts.forwarded) numbers.push_back(server.receive().at(0));
  return numbers;
}

TEST(udp_relay, a_seed_decides_what_is_lost_duplicated_and_reordered) {
  const testbed::impairment bad{
      .loss = 0.2, .duplicates = 0.2, .reordering = 0.2, .reorder_delay = 300ms};
  testbed::relay_counts counts;
  bytes first = arrivals(1, bad, counts);
  EXPECT_FALSE(std::ranges::is_sorted(first));
  for (const uint64_t count : {counts.lost, counts.duplicated, counts.reordered}) {
    // Accepts 5 to 31 events out of 100 datagrams.
    EXPECT_NEAR(count, 18, 13);
  }
  // Compared without order: the seed has to repeat which numbers arrive and how often.
  EXPECT_THAT(arrivals(1, bad, counts), testing::UnorderedElementsAreArray(first));
  EXPECT_FALSE(std::ranges::is_permutation(arrivals(2, bad, counts), first));
  const bytes clean = arrivals(1, {}, counts);
  EXPECT_TRUE(clean.size() == 100 && std::ranges::is_sorted(clean));
}

TEST(udp_relay, delays_answers_and_can_be_cut) {
  test_socket client{socket_type::udp}, server{socket_type::udp};
  udp_relay relay{1};
  relay.set_server(server.port());
  relay.cut(true);
  client.send(hex("01"), loopback(relay.client_port()));
  // Without this wait the cut could end before the relay has handled 01, which would then be
  // forwarded.
  EXPECT_TRUE(wait_until([&] { return relay.counts(udp_relay::to_server).lost == 1; }));
  relay.cut(false);
  client.send(hex("02"), loopback(relay.client_port()));
  EXPECT_EQ(server.receive(), hex("02"));

  relay.impair(udp_relay::to_client, {.delay = 50ms});
  // Taken before the send, so the whole delay falls inside the measured span.
  const auto start = std::chrono::steady_clock::now();
  server.send(hex("03"), loopback(relay.server_port()));
  EXPECT_EQ(client.receive(), hex("03"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
}  // namespace zarko::test
