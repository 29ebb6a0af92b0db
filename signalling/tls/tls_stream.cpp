#include "signalling/tls/tls_stream.h"

#include <algorithm>
#include <array>

#include "runtime/event_log.h"

namespace zarko::scnet {
namespace {

constexpr size_t transfer_size = 16 * 1024;

const char* ssl_error_name(int error) {
  switch (error) {
    case SSL_ERROR_NONE: return "SSL_ERROR_NONE";
    case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_WANT_X509_LOOKUP: return "SSL_ERROR_WANT_X509_LOOKUP";
    case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
    case SSL_ERROR_WANT_CONNECT: return "SSL_ERROR_WANT_CONNECT";
    case SSL_ERROR_WANT_ACCEPT: return "SSL_ERROR_WANT_ACCEPT";
    default: return "Unknown SLL error";
  }
}

}  // namespace

tls_stream::tls_stream(SSL_CTX* context, socket_handle socket) : socket_{socket} {
  bio_ptr input{BIO_new_fn(BIO_s_mem_fn())};
  bio_ptr output{BIO_new_fn(BIO_s_mem_fn())};
  if (input && output) ssl_.reset(SSL_new_fn(context));
  if (ssl_) SSL_set_bio_fn(ssl(), input.release(), output.release());
}

void tls_stream::pump() {
  send_output();
  if (!needs_input_) return;

  std::array<uint8_t, transfer_size> buffer;
  size_t count = 0;
  const eZUVO_SOCK_ERR status = zuvo_sock_recv(socket_, buffer, count);
  if (status == ZUVO_SOCK_EWOULDBLOCK) return;
  needs_input_ = false;
  if (status == ZUVO_SOCK_OK && count > 0) {
    BIO_write_fn(SSL_get_rbio_fn(ssl()), buffer.data(), static_cast<int>(count));
    return;
  }
  // From now on an empty buffer is the end of the stream, and TLS fails when it gets there.
  if (status != ZUVO_SOCK_OK) last_socket_error_ = status;
  BIO_ctrl_fn(SSL_get_rbio_fn(ssl()), BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
}

void tls_stream::send_output() {
  std::array<uint8_t, transfer_size> buffer;
  for (int count;
       (count = BIO_read_fn(SSL_get_wbio_fn(ssl()), buffer.data(), transfer_size)) > 0;) {
    unsent_.insert(unsent_.end(), buffer.begin(), buffer.begin() + count);
  }
  if (unsent_.empty()) return;

  size_t sent = 0;
  const eZUVO_SOCK_ERR status = zuvo_sock_send(socket_, unsent_, sent);
  if (status == ZUVO_SOCK_OK) {
    unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<ptrdiff_t>(sent));
  } else if (status != ZUVO_SOCK_EWOULDBLOCK) {
    // The reading side reports the loss, after whatever the peer still had to say.
    last_socket_error_ = status;
    unsent_.clear();
  }
}

io_result tls_stream::handshake(bool as_client, const char* what) {
  ERR_clear_error_fn();
  const io_result result = outcome(as_client ? SSL_connect_fn(ssl()) : SSL_accept_fn(ssl()), what);
  established_ = result == io_result::done;
  return result;
}

io_result tls_stream::read(byte_span to, size_t& count, const char* what) {
  if (!unread_.empty()) {
    count = std::min(to.size(), unread_.size());
    std::copy_n(unread_.begin(), count, to.begin());
    unread_.erase(unread_.begin(), unread_.begin() + static_cast<ptrdiff_t>(count));
    return io_result::done;
  }
  ERR_clear_error_fn();
  const int result = SSL_read_fn(ssl(), to.data(), static_cast<int>(to.size()));
  count = static_cast<size_t>(std::max(result, 0));
  return outcome(result, what);
}

void tls_stream::unread(std::vector<uint8_t> bytes) {
  unread_.insert(unread_.begin(), bytes.begin(), bytes.end());
}

bool tls_stream::write(byte_view bytes, const char* what) {
  ERR_clear_error_fn();
  return outcome(SSL_write_fn(ssl(), bytes.data(), static_cast<int>(bytes.size())), what) ==
         io_result::done;
}

void tls_stream::shut_down() {
  if (!established_) return;
  ERR_clear_error_fn();
  const int result = SSL_shutdown_fn(ssl());
  if (result == 0)
    ZUVO_LOG_DETAIL(SCNET, "(scnet_close): bidirection shutdown second call not made");
  if (result < 0) log_error("scnet_close: SSL_shutdown", result, SSL_get_error_fn(ssl(), result));
  send_output();
  if (has_unsent()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(scnet_close): failed to flush the BIO (%zu)",
                   unsent_.size());
  }
}

io_result tls_stream::outcome(int result, const char* what) {
  const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error_fn(ssl(), result);
  send_output();
  if (error == SSL_ERROR_NONE) return io_result::done;
  if (error == SSL_ERROR_WANT_READ) {
    needs_input_ = true;
    return io_result::needs_input;
  }
  // After any other failure OpenSSL forbids a shutdown.
  established_ = established_ && error == SSL_ERROR_ZERO_RETURN;
  log_error(what, result, error);
  return io_result::failed;
}

void tls_stream::log_error(const char* what, int result, int error) const {
  const eZUVO_ERR status = error == SSL_ERROR_ZERO_RETURN ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
  ZUVO_LOG_ERROR(SCNET, status, "%s: ssl_rv=%d, rv=%d (%s)", what, result, error,
                 ssl_error_name(error));
  while (const unsigned long entry = ERR_get_error_fn()) {
    char text[256];
    ERR_error_string_n_fn(entry, text, sizeof text);
    ZUVO_LOG_ERROR(SCNET, status, "SSL Error Queue: err=%d (%s)", static_cast<int>(entry), text);
  }
  if (error == SSL_ERROR_SYSCALL || last_socket_error_ != ZUVO_SOCK_OK) {
    ZUVO_LOG_ERROR(SCNET, status, "Last socket error - %s (%dL)!",
                   zuvo_sock_error_string(last_socket_error_), last_socket_error_);
  }
}

}  // namespace zarko::scnet
