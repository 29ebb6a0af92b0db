// The other end of the TLS channel, played by the test's own thread. It shares no code with the
// stack: it uses OpenSSL and blocking sockets directly, and spells out every message.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/certs/certs.h"

namespace zarko::test::peer {

using testbed::identity;

// ---- Messages

enum apdu_type : uint32_t { invite, invite_ok, not_acceptable, ack, bye, bye_ok, ping, pong };

std::string be32(uint32_t value);
std::string item(const std::string& type, const std::string& value);
std::string frame(const std::string& payload);
std::string apdu(apdu_type type, const std::string& body = "");  // with its frame header
std::string bye_with(uint32_t cause);
std::string http_reply(const std::string& body);
std::string http_request(const std::string& body);

std::string sha1(const std::string& bytes);
std::string sha256(const std::string& bytes);
std::string digits(const std::string& bytes);
std::string der(const identity& owner);

// ---- Connections

class tcp_socket {
 public:
  explicit tcp_socket(int fd);
  tcp_socket(tcp_socket&& other) noexcept;
  ~tcp_socket();

  static tcp_socket connect_to(uint16_t port);

  int fd() const { return fd_; }
  void send(const std::string& bytes);
  // Reads to the end of the stream; false when that does not come.
  bool is_closed_by_peer();

 private:
  int fd_;
};

struct credentials {
  const identity* own = nullptr;
  std::vector<const identity*> sent_along;
};

class connection {
 public:
  // A server asks for the client's certificate and takes any, or none.
  static connection as_server(tcp_socket socket, const credentials& presented);
  static connection as_client(tcp_socket socket, const std::string& server_name,
                              const credentials& presented = {});

  bool is_established() const { return established_; }
  SSL* ssl() const { return ssl_.get(); }
  tcp_socket& socket() { return socket_; }
  std::string server_name() const;
  std::string peer_certificate() const;

  // In TLS records of `record_size` bytes.
  void send(const std::string& bytes, size_t record_size = 16384);

  // The next frame or HTTP message as it is on the stream; empty at the stream's end.
  std::string receive();

 private:
  connection(tcp_socket socket, const credentials& presented);
  bool read_more(std::string& message, size_t count);

  tcp_socket socket_;
  std::shared_ptr<SSL> ssl_;
  bool established_ = false;
};

class listener {
 public:
  listener();

  uint16_t port() const { return port_; }
  tcp_socket accept();
  bool has_caller() const;

 private:
  tcp_socket socket_;
  uint16_t port_ = 0;
};

}  // namespace zarko::test::peer
