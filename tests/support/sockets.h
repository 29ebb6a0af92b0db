// A socket for a test to play the other end with, on loopback.
#pragma once

#include <optional>

#include "testbed/session/support.h"
#include "transport/socket/socket.h"

namespace zarko::test {

// The family is taken from the text, so the same function serves for IPv4 and IPv6 addresses.
inline socket_address loopback(uint16_t port, std::string_view text = "127.0.0.1") {
  socket_address address{.port = port};
  EXPECT_EQ(zuvo_sock_inet_pton(zuvo_sock_get_addr_family(text), text, address.ip), ZUVO_SOCK_OK);
  return address;
}

// Owns its handle and closes it at the end. Moving leaves the source with an invalid handle, so
// only one of the two closes it.
class test_socket {
 public:
  // Port 0: any free one.
  explicit test_socket(socket_type type, const socket_address& local = loopback(0)) {
    EXPECT_EQ(zuvo_sock_socket(local.ip.family, type, handle_), ZUVO_SOCK_OK);
    EXPECT_EQ(zuvo_sock_bind(handle_, local), ZUVO_SOCK_OK);
  }
  test_socket(test_socket&& other) : handle_{std::exchange(other.handle_, invalid_socket)} {}
  ~test_socket() { close(); }

  socket_handle handle() const { return handle_; }

  // Asks the system, as a socket bound to port 0 learns its number only from there.
  uint16_t port() const {
    std::string address;
    uint16_t number = 0;
    EXPECT_EQ(zuvo_sock_get_sock_local_str(handle_, address, number), ZUVO_SOCK_OK);
    return number;
  }

  void close() {
    // The handle is forgotten as it is closed, so the destructor does nothing after an earlier
    // close.
    if (handle_ != invalid_socket) zuvo_sock_socket_close(std::exchange(handle_, invalid_socket));
  }

  void listen() { EXPECT_EQ(zuvo_sock_listen(handle_, 1), ZUVO_SOCK_OK); }
  void connect(const socket_address& to) {
    EXPECT_EQ(zuvo_sock_connect(handle_, to), ZUVO_SOCK_OK);
  }

  // Waits as long as the patience lasts. If nobody connects, the test is marked as failed and the
  // socket returned has no valid handle.
  test_socket accept() {
    test_socket connection;
    EXPECT_TRUE(readable(patience) &&
                zuvo_sock_accept(handle_, connection.handle_) == ZUVO_SOCK_OK);
    return connection;
  }

  void send(byte_view data, std::optional<socket_address> to = {}) {
    size_t sent = 0;
    EXPECT_EQ(to ? zuvo_sock_sendto(handle_, data, sent, *to) : zuvo_sock_send(handle_, data, sent),
              ZUVO_SOCK_OK);
  }

  bool readable(std::chrono::milliseconds limit) const {
    const auto ms = static_cast<uint32_t>(limit.count());
    return zuvo_sock_select(handle_, ZUVO_SOCK_EVENT_READ, ms) == ZUVO_SOCK_OK;
  }

  // One datagram, or what a stream has; empty when nothing comes.
  bytes receive() {
    bytes data(2048);
    size_t size = 0;
    // If nothing comes the size stays 0 and the result is empty, which is no failure here.
    if (readable(patience)) zuvo_sock_recv(handle_, data, size);
    data.resize(size);
    return data;
  }

 private:
  // Opens nothing; accept fills in the handle.
  test_socket() = default;

  socket_handle handle_ = invalid_socket;
};

}  // namespace zarko::test
