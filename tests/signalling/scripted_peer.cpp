/*
 * Builds the messages of the signalling protocol as plain byte strings and carries them over
 * blocking sockets with OpenSSL. Fields made by be32() and item() are joined by apdu() and wrapped
 * by frame(), while http() does the same for XML bodies. A connection takes over a tcp_socket,
 * shakes hands in as_server() or as_client() and keeps the outcome for is_established(). Failures
 * are not thrown: a send just stops and receive() returns an empty string, so the test has to
 * check what it gets. Time limits on the sockets keep a silent stack from hanging a test.
 */
#include "tests/signalling/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "testbed/session/support.h"

namespace zarko::test::peer {
namespace {

// Returns the raw digest bytes, which may include zeros; digits() makes the hexadecimal form used
// in the XML.
std::string digest(const EVP_MD* kind, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, kind, nullptr);
  return {out, out + length};
}

std::string http(const std::string& first_line, const std::string& body) {
  return first_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

sockaddr_in loopback(uint16_t port) { return {AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}}; }

}  // namespace

std::string be32(uint32_t value) {
  // The braces build the string from four characters, so zero bytes are kept: 0x300 becomes 00 00
  // 03 00.
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string item(const std::string& type, const std::string& value) {
  // The length field holds the size without padding. Negating the unsigned size gives the bytes up
  // to the next multiple of 4: a value of 14 gets 2 zeros, one of 12 gets none.
  return type + be32(value.size()) + value + std::string(-value.size() % 4, '\0');
}

// The header is a zero word followed by the payload's length, 8 bytes in all. The leading zero is
// what tells a frame from HTTP text.
std::string frame(const std::string& payload) { return be32(0) + be32(payload.size()) + payload; }

std::string apdu(apdu_type type, const std::string& body) {
  return frame(item("ssig", be32(type)) + body);
}

std::string bye_with(uint32_t cause) { return apdu(bye, item("byec", be32(cause))); }
std::string http_reply(const std::string& body) { return http("HTTP/1.0 200 OK", body); }
std::string http_request(const std::string& body) { return http("POST / HTTP/1.0", body); }

std::string sha1(const std::string& bytes) { return digest(EVP_sha1(), bytes); }
std::string sha256(const std::string& bytes) { return digest(EVP_sha256(), bytes); }
std::string digits(const std::string& bytes) { return to_hex(bytes_of(bytes)); }
std::string der(const identity& owner) { return std::string{text_of(owner.der())}; }

// Takes ownership of fd. A negative one is allowed: the options then fail unnoticed and the
// destructor closes nothing. Without Nagle's delay, tiny TLS records leave at once.
tcp_socket::tcp_socket(int fd) : fd_{fd} {
  const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(patience).count(), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Leaves -1 behind, so that only the new owner closes the descriptor.
tcp_socket::tcp_socket(tcp_socket&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}

tcp_socket::~tcp_socket() {
  if (fd_ >= 0) close(fd_);
}

tcp_socket tcp_socket::connect_to(uint16_t port) {
  tcp_socket made{socket(AF_INET, SOCK_STREAM, 0)};
  const sockaddr_in address = loopback(port);
  (void)connect(made.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return made;
}

void tcp_socket::send(const std::string& bytes) {
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Throws away whatever still arrives before the end. A reset counts as closed too, whereas running
// into the time limit gives false.
bool tcp_socket::is_closed_by_peer() {
  char buffer[4096];
  ssize_t count = 0;
  while ((count = recv(fd_, buffer, sizeof buffer, 0)) > 0) continue;
  return count == 0 || errno == ECONNRESET;
}

connection::connection(tcp_socket socket, const credentials& presented)
    : socket_{std::move(socket)} {
  // For this thread only: the stack's threads must get by without.
  sigset_t broken_pipe;
  // OpenSSL writes to the socket without MSG_NOSIGNAL, so writing after the stack has closed its
  // end would otherwise kill the whole test program.
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);

  // Needed only during construction, as SSL_new() takes a reference of its own.
  const std::shared_ptr<SSL_CTX> context{SSL_CTX_new(TLS_method()), SSL_CTX_free};
  // On the server side this mode is what makes OpenSSL ask for a client certificate. The callback
  // accepts any that comes, so it is up to the test to compare it.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  if (presented.own) {
    SSL_CTX_use_certificate(context.get(), presented.own->certificate.get());
    SSL_CTX_use_PrivateKey(context.get(), presented.own->key.get());
  }
  // These follow the own certificate in the handshake, but the peer gets no proof that their keys
  // are held. OpenSSL adds a reference, so the identity keeps its own.
  for (const identity* other : presented.sent_along) {
    SSL_CTX_add1_chain_cert(context.get(), other->certificate.get());
  }
  ssl_.reset(SSL_new(context.get()), SSL_free);
  // The SSL object does not own the descriptor; socket_ closes it, after ssl_ has been released.
  SSL_set_fd(ssl(), socket_.fd());
}

connection connection::as_server(tcp_socket socket, const credentials& presented) {
  connection made{std::move(socket), presented};
  made.established_ = SSL_accept(made.ssl()) == 1;
  return made;
}

connection connection::as_client(tcp_socket socket, const std::string& server_name,
                                 const credentials& presented) {
  connection made{std::move(socket), presented};
  // With an empty name the handshake carries no server name at all, which is how tests play a
  // nameless client.
  if (!server_name.empty()) SSL_set_tlsext_host_name(made.ssl(), server_name.c_str());
  made.established_ = SSL_connect(made.ssl()) == 1;
  return made;
}

std::string connection::server_name() const {
  const char* name = SSL_get_servername(ssl(), TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}

std::string connection::peer_certificate() const {
  X509* certificate = SSL_get1_peer_certificate(ssl());
  // The reference gained above is handed to a temporary identity, which frees it once the bytes
  // are copied.
  return certificate ? der({{certificate, X509_free}, nullptr}) : "";
}

void connection::send(const std::string& bytes, size_t record_size) {
  // Each write of up to 16384 bytes becomes one TLS record, so a size of 1 sends as many records
  // as there are bytes.
  for (size_t at = 0; at < bytes.size(); at += record_size) {
    const int count = static_cast<int>(std::min(record_size, bytes.size() - at));
    if (SSL_write(ssl(), bytes.data() + at, count) <= 0) return;
  }
}

bool connection::read_more(std::string& message, size_t count) {
  // Takes single bytes so as never to read past the message; what follows stays in the SSL object
  // for the next receive().
  for (char byte = 0; count > 0; --count) {
    if (SSL_read(ssl(), &byte, 1) != 1) return false;
    message += byte;
  }
  return true;
}

std::string connection::receive() {
  std::string message;
  if (!read_more(message, 8)) return "";
  // Eight bytes are either a full frame header or the start of HTTP text. Only the low 16 bits of
  // the length are used: 4096 arrives as 10 00 in the last two bytes.
  size_t rest = uint8_t(message[6]) << 8 | uint8_t(message[7]);
  if (message[0] != 0) {
    while (!message.ends_with("\r\n\r\n")) {
      if (!read_more(message, 1)) return "";
    }
    // 15 is the length of "Content-Length:". std::stoul() skips the spaces after it, of which the
    // host sends two.
    rest = std::stoul(message.substr(message.find("Content-Length:") + 15));
  }
  return read_more(message, rest) ? message : "";
}

listener::listener() : socket_{socket(AF_INET, SOCK_STREAM, 0)} {
  // Port 0 lets the system choose a free one, which getsockname() reads back. Up to the backlog,
  // callers can connect before accept() is called.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), length), 0);
  listen(socket_.fd(), 8);
  getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

// On Linux the receive time limit applies here as well; if nobody calls, the result holds -1 and
// its handshake fails.
tcp_socket listener::accept() { return tcp_socket{::accept(socket_.fd(), nullptr, nullptr)}; }

bool listener::has_caller() const {
  // Only looks, without waiting and without taking the caller off the queue.
  pollfd waiting{socket_.fd(), POLLIN};
  return poll(&waiting, 1, 0) > 0;
}

}  // namespace zarko::test::peer
