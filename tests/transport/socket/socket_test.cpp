/*
 * Runs the socket layer over real loopback sockets, from address text through sends, waits and
 * wakers to readiness callbacks. Failures are compared as bare numbers, because callers branch on
 * them. The descriptor counts are for the whole process, so they hold only if no earlier test
 * leaves a socket open. The readiness test alone starts the runtime, since its callbacks run while
 * the test itself is polling.
 */
#include <openssl/bio.h>

#include <atomic>
#include <future>

#include "runtime/rtos.h"
#include "tests/support/sockets.h"
#include "transport/socket/interfaces.h"
#include "transport/socket/readiness.h"

namespace zarko::test {
namespace {

TEST(address, text_is_parsed_and_printed_in_its_shortest_form) {
  const std::pair<const char*, const char*> cases[] = {
      {"01.02.03.004", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"1::", "1::"},
      {"::1", "::1"},
      {"0:0:0:0:0:ffff:102:304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::1.2.3.4"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"FE80::000000aB", "fe80::ab"},
      {"1:2:3:4:5:6:7.8.9.10", "1:2:3:4:5:6:708:90a"},
  };
  for (const auto& [text, printed] : cases) {
    ip_address address;
    EXPECT_EQ(zuvo_sock_inet_pton(zuvo_sock_get_addr_family(text), text, address), 0) << text;
    EXPECT_EQ(to_string(address), printed);
  }
  EXPECT_EQ(to_hex(loopback(0, "1:203::4.5.6.7").ip.bytes), "00010203000000000000000004050607");
}

TEST(address, malformed_text_is_refused) {
  for (const char* text : {"",
                           "1.2.3",
                           "1.2.3.4.5",
                           "256.1.1.1",
                           "1..2.3",
                           ".1.2.3",
                           "1.2.3.",
                           "1.2.3.-4",
                           "1.2.3.4 ",
                           ":",
                           ":1::2",
                           "1::2::3",
                           ":::",
                           "1:2",
                           "1::2:",
                           "10000::",
                           "::ffff:1.2.3",
                           "1.2.3.4::",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4::5:6:7:8",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "localhost"}) {
    EXPECT_EQ(zuvo_sock_get_addr_family(text), ZUVO_AF_INVALID) << text;
    EXPECT_EQ(zuvo_sock_inet_addr(text), 0xFFFFFFFF) << text;
  }
  // Filled beforehand, so that printing it below also shows that the two refused parses left it
  // alone.
  ip_address address = loopback(0, "111.222.111.222").ip;
  EXPECT_EQ(zuvo_sock_inet_pton(ZUVO_AF_INET6, "1.2.3.4", address), 87);
  EXPECT_EQ(zuvo_sock_inet_pton(ZUVO_AF_UNSPEC, "1.2.3.4", address), 10047);
  // The text has 15 characters and needs a 16th byte for its terminator, so a span of 15 is
  // refused and the whole array just fits.
  char text[16];
  EXPECT_EQ(zuvo_sock_inet_ntop(address, std::span{text, 15}), 87);
  EXPECT_EQ(zuvo_sock_inet_ntop(address, text), 0);
  EXPECT_STREQ(text, "111.222.111.222");
  EXPECT_EQ(zuvo_sock_inet_ntoa(zuvo_sock_inet_addr("1.2.3.4")), "1.2.3.4");
}

TEST(socket, failures_have_the_numbers_that_callers_branch_on) {
  test_socket udp{socket_type::udp};
  socket_handle second = invalid_socket;
  ASSERT_EQ(zuvo_sock_socket(ZUVO_AF_INET, socket_type::udp, second), 0);
  EXPECT_EQ(open_socket_count(), 2u);
  EXPECT_EQ(zuvo_sock_bind(second, loopback(udp.port())), 10048);
  EXPECT_EQ(zuvo_sock_socket_close(second), 0);
  // Closing again through the same variable succeeds, and the count still drops by one only.
  EXPECT_EQ(zuvo_sock_socket_close(second), 0);
  EXPECT_EQ(open_socket_count(), 1u);

  uint8_t buffer[4];
  size_t count = 0;
  EXPECT_EQ(zuvo_sock_recv(udp.handle(), buffer, count, socket_flags::dont_wait), 10035);
  // Five bytes for a buffer of four: a datagram that doesn't fit is reported, not quietly cut
  // short.
  udp.send(bytes(5), loopback(udp.port()));
  EXPECT_EQ(zuvo_sock_recv(udp.handle(), buffer, count), 10040);

  // This one holds its port but never listens, so the connection is refused at once, well within
  // the 30 seconds.
  test_socket deaf{socket_type::tcp}, caller{socket_type::tcp};
  EXPECT_EQ(zuvo_sock_connect(caller.handle(), loopback(deaf.port()), 30'000), 10061);
  EXPECT_STREQ(zuvo_sock_error_string(10061), "Connection refused");
}

TEST(socket, its_descriptor_serves_the_tls_library) {
  test_socket ours{socket_type::udp}, theirs{socket_type::udp};
  ours.connect(loopback(theirs.port()));
  // BIO_NOCLOSE leaves the descriptor with our socket; otherwise BIO_free would close it too. The
  // socket is connected first because BIO_write names no destination.
  BIO* const bio = BIO_new_socket(zuvo_sock_get_fd(ours.handle()), BIO_NOCLOSE);
  EXPECT_EQ(BIO_write(bio, "abc", 3), 3);
  BIO_free(bio);
  EXPECT_EQ(theirs.receive(), (bytes{'a', 'b', 'c'}));
}

TEST(socket, sending_to_a_closed_peer_fails_without_a_signal) {
  test_socket listener{socket_type::tcp}, caller{socket_type::tcp};
  listener.listen();
  ASSERT_EQ(zuvo_sock_connect(caller.handle(), loopback(listener.port()), 30'000), 0);
  listener.accept().close();
  size_t count = 0;
  // The first sends may still succeed, until the peer's close is noticed. A SIGPIPE on the way
  // would end the whole test process.
  EXPECT_TRUE(wait_until(
      [&] { return zuvo_sock_send(caller.handle(), bytes(1), count) == ZUVO_SOCK_ESHUTDOWN; }));
}

TEST(socket, a_waker_ends_waits_until_it_is_cleared) {
  test_socket udp{socket_type::udp};
  socket_waker waker;
  const auto wait = [&](uint32_t ms) {
    return zuvo_sock_select(udp.handle(), ZUVO_SOCK_EVENT_READ, ms, &waker);
  };
  auto waiting = std::async(std::launch::async, wait, ZUVO_RTOS_WAIT_FOREVER);
  waker.wake();
  // The result is collected before clear(), or a thread that had not yet begun to wait could miss
  // the wake and wait forever.
  EXPECT_EQ(waiting.get(), ZUVO_SOCK_EINTR);
  EXPECT_EQ(wait(0), ZUVO_SOCK_EINTR);
  waker.clear();
  EXPECT_EQ(wait(1), ZUVO_SOCK_ETIMEDOUT);
}

TEST(socket, knows_the_loopback_by_name_and_as_an_interface) {
  std::vector<ip_address> addresses;
  ASSERT_EQ(zuvo_sock_gethostbyname("localhost", ZUVO_AF_INET, addresses), 0);
  EXPECT_THAT(addresses, testing::Contains(loopback(0).ip));

  std::vector<network_interface> interfaces;
  ASSERT_OK(zuvo_sock_get_intf_list(1000, interfaces));
  const auto entry = std::ranges::find(interfaces, "127.0.0.1", &network_interface::address_text);
  ASSERT_NE(entry, interfaces.end());
  EXPECT_EQ(entry->subnet_mask, "255.0.0.0");
}

TEST(readiness, four_sockets_are_served_and_a_callback_may_unregister_its_own) {
  start_runtime();
  ASSERT_OK(zuvo_sock_init());
  ASSERT_OK(zuvo_rtos_open());
  ASSERT_OK(zuvo_sock_init());

  // Each socket is writable at once, and readable when the test has sent it something.
  static std::atomic<uint32_t> seen[4];
  // The socket stays writable, so without unregistering first the event would be added again and
  // again. Write adds 2 and read adds 1, each once, which makes 3.
  const socket_cback once = [](void* argument, socket_handle socket, eZUVO_SOCK_EVENT event) {
    zuvo_sock_unregister_cback_by_event(socket, event);
    *static_cast<std::atomic<uint32_t>*>(argument) += event;
  };
  std::vector<test_socket> sockets;
  for (auto& events : seen) {
    EXPECT_OK(zuvo_sock_register_cback(sockets.emplace_back(socket_type::udp).handle(), 3, once,
                                       &events));
  }
  // The four sockets still hold their places even after their write events are gone, because their
  // read events remain registered.
  test_socket fifth{socket_type::udp};
  EXPECT_EQ(zuvo_sock_register_cback(fifth.handle(), 1, once, nullptr), ZUVO_ERR_FAILURE);
  EXPECT_EQ(zuvo_sock_register_cback(fifth.handle(), 4, once, nullptr), ZUVO_ERR_INVALID_PARAM);
  EXPECT_OK(zuvo_sock_unregister_cback(fifth.handle()));
  // The fourth socket is left out and gets no data, so its read event is still registered when it
  // is closed below.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(wait_until([&] { return seen[i] == 2; }));
    fifth.send(bytes(1), loopback(sockets[i].port()));
    EXPECT_TRUE(wait_until([&] { return seen[i] == 3; }));
  }

  // The thread is waiting on the last socket; its port must still be free as soon as it is closed.
  const uint16_t port = sockets[3].port();
  EXPECT_OK(zuvo_sock_unregister_cback(sockets[3].handle()));
  sockets[3].close();
  const test_socket successor{socket_type::udp, loopback(port)};
}

}  // namespace
}  // namespace zarko::test
