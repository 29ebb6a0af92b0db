// One TLS connection over a non-blocking socket. OpenSSL works on two memory buffers and never sees
// the socket, so nothing here blocks or raises a signal. Not thread-safe.
#pragma once

#include <vector>

#include "crypto/interface/crypto_interface.h"
#include "runtime/bytes.h"
#include "transport/socket/socket.h"

namespace zarko::scnet {

enum class io_result { done, needs_input, failed };

class tls_stream {
 public:
  // The socket stays the caller's, and must outlive this.
  tls_stream(SSL_CTX* context, socket_handle socket);

  // False when OpenSSL had no memory; then nothing else may be called.
  bool is_valid() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_.get(); }
  x509_ptr peer_certificate() const { return x509_ptr{SSL_get_peer_certificate_fn(ssl())}; }

  // Exchanges bytes with the socket. It takes in at most one bufferful, and only when TLS has used
  // up the last, so that a peer can neither keep the caller busy nor make the buffers grow.
  void pump();
  bool has_unsent() const { return !unsent_.empty(); }

  // A failure is logged under `what`.
  io_result handshake(bool as_client, const char* what);
  io_result read(byte_span to, size_t& count, const char* what);
  // Bytes that a read gave but that belong to what comes next: the next reads give them first.
  void unread(std::vector<uint8_t> bytes);
  bool write(byte_view bytes, const char* what);

  // Says goodbye, as far as the socket takes it at once.
  void shut_down();

 private:
  io_result outcome(int result, const char* what);
  void send_output();
  void log_error(const char* what, int result, int error) const;

  openssl_ptr<SSL, SSL_free_fn> ssl_;
  socket_handle socket_;
  std::vector<uint8_t> unsent_;
  std::vector<uint8_t> unread_;
  bool needs_input_ = true;
  bool established_ = false;
  eZUVO_SOCK_ERR last_socket_error_ = ZUVO_SOCK_OK;
};

}  // namespace zarko::scnet
