// The host's side of the TLS channel: its certificates, listening, and accepting one client.
//
// A client that goes away before it has sent anything is expected back, so the host listens until a
// connection has carried data. One that comes back early waits as the spare.
#include "config/env.h"
#include "crypto/certs/certificates.h"
#include "crypto/certs/encoding.h"
#include "runtime/device.h"
#include "runtime/fatal.h"
#include "signalling/tls/connection.h"
#include "signalling/tls/verdict.h"

namespace zarko {
namespace scnet {
namespace {

constexpr int listen_backlog = 10;

struct host_state {
  // Created and bound once in init_host and closed by stop_listening. Nothing makes it anew, so
  // after that scnet_server_listen and scnet_server_relisten report an error.
  watched_socket listener;
  // Stays 0 if no port was bound, which scnet_server_listen refuses.
  uint16_t bound_port = 0;

  // A connection accepted at TCP level only. Its handshake starts when scnet_server_relisten hands
  // it to scnet_open_accepted_socket.
  watched_socket spare;
  socket_address spare_peer;
  // Set when a client has gone before sending anything, and cleared by scnet_server_relisten or
  // stop_listening. While it is set, the first new arrival is kept as the spare.
  bool restart_wanted = false;

  eZUVO_CERT_TYPE installed_type = ZUVO_CERT_TYPE_NONE;
  // Needed for the thumbprint. Being non-empty also marks the certificate setup as complete.
  std::vector<uint8_t> certificate_der;
  bool deny_legacy = false;
  bool is_legacy_client = false;  // it sent no server name, and legacy clients are allowed
};

immortal<host_state> host;

// ---- The handshake

int ssl_server_name_cback(SSL* connection, int*, void*) {
  // Runs while the client's first message is handled, before a certificate is presented, so
  // changing the context here changes which certificate the client sees.
  const char* name = SSL_get_servername_fn(connection, TLSEXT_NAMETYPE_host_name);
  // A client without a name gets the legacy certificate if legacy is allowed. If it is denied, the
  // same client stays on the main context and is not marked as legacy for judge_client.
  host->is_legacy_client = !name && !host->deny_legacy;
  if (host->is_legacy_client) {
    SSL_set_SSL_CTX_fn(connection, record->contexts.legacy.get());
    ZUVO_LOG_INFO(
        SCNET,
        "(ssl_server_name_cback): Received SSL Client Hello: server name = NULL, using Legacy Certificate");
  } else {
    ZUVO_LOG_INFO(SCNET, "(ssl_server_name_cback): Received SSL Client Hello: server name = %s",
                  name ? name : "unknown");
  }
  // Any name is accepted; it is logged and not compared with anything.
  return SSL_TLSEXT_ERR_OK;
}

// Called for each certificate of the chain; all but the refusal waits for judge_client.
int server_verify_callback(int, X509_STORE_CTX* chain) {
  // Returning 1 lets the handshake continue, and 0 breaks it off. Only a legacy certificate on a
  // host that denies legacy connections is stopped at this point.
  if (!host->deny_legacy || !is_legacy_certificate(X509_STORE_CTX_get0_cert_fn(chain))) return 1;
  ZUVO_LOG_CRITICAL(
      SCNET, ZUVO_ERR_FAILURE,
      "(server_verify_callback): Configured to deny legacy connections -- refusing ... ");
  return 0;
}

void scnet_listen_cback();

void watch_listener() { host->listener.watch(ZUVO_SOCK_EVENT_READ, scnet_listen_cback); }

// Unlike the client's fail(), this puts the host back to listening, so another client can be
// accepted after a failure. The state and the watch are restored before the termination callback
// is called. If accepting itself failed there is no connection, and scnet_close has no socket to
// close.
void fail_accept(terminate_cause cause = terminate_cause::connection_failed) {
  scnet_close();
  record->state = connection_state::listening;
  watch_listener();
  ZUVO_LOG_ERROR(
      SCNET, ZUVO_ERR_FAILURE,
      "(scnet_listen_cback): Failed to accept a connection on the socket%s",
      cause == terminate_cause::no_server_certificate
          ? " - server could not find a valid certificate to load for presentation.  At least one certificate must be loaded"
          : "");
  terminate_session(cause);
}

void continue_handshake() {
  const io_result result =
      step_handshake("scnet_open_accepted_socket: SSL_accept failed", continue_handshake);
  if (result == io_result::needs_input) return;
  if (result == io_result::failed) return fail_accept();

  // An empty result means that the client is refused; otherwise it holds the verdict that
  // scnet_get_cert_type will report.
  const auto status = judge_client(record->stream->ssl(), record->stream->peer_certificate().get(),
                                   host->is_legacy_client);
  if (!status) return fail_accept();
  // Must come before enter_connected, which reads at once. If the first data is already there,
  // that read closes the listener through stop_listening, and a watch set afterwards would be on a
  // closed socket.
  watch_listener();
  enter_connected(*status);
}

// Further attempts wait in the backlog until the handshake has ended.
void scnet_open_accepted_socket(socket_handle socket, const socket_address& peer) {
  host->listener.watch(0);
  record->state = connection_state::connecting;
  record->socket.adopt(socket);
  record->endpoints = {to_string(peer.ip), peer.port};

  // Checked only now, when a client is there to be turned away, so that the termination callback
  // gets this particular cause.
  if (host->installed_type == ZUVO_CERT_TYPE_NONE) {
    ZUVO_LOG_ERROR(
        SCNET, ZUVO_ERR_NO_CERTIFICATE,
        "(scnet_server_accept): Error in processing accept - server could not find a valid certificate to load");
    return fail_accept(terminate_cause::no_server_certificate);
  }
  std::string local_address;
  uint16_t local_port = 0;
  // The address is used only for the log line below, yet failing to get it ends the attempt.
  if (const eZUVO_SOCK_ERR status =
          zuvo_sock_get_sock_local_str(socket, local_address, local_port)) {
    ZUVO_LOG_INFO_RC(SCNET, status, "(%s): Error return from zuvo_sock_get_sock_local_str",
                     __func__);
    return fail_accept();
  }
  ZUVO_LOG_INFO(SCNET, "(scnet_open_accepted_socket): Server accepting connection from %s:%u.",
                record->endpoints.peer_address.c_str(), peer.port);
  ZUVO_LOG_INFO(SCNET, "(scnet_open_accepted_socket): Server connecting on address %s:%u.",
                local_address.c_str(), local_port);

  // Each connection starts on the main context; ssl_server_name_cback may move it to the legacy
  // one during the handshake.
  if (!record->stream.emplace(record->contexts.main.get(), socket).is_valid()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                   "(scnet_open_accepted_socket): SSL_new(server) failed.");
    return fail_accept();
  }
  // The lambda is needed to supply the default cause, which a plain pointer to fail_accept would
  // not carry.
  set_deadline([] { fail_accept(); });
  continue_handshake();
}

// ---- Listening

void scnet_server_accept() {
  socket_handle socket = invalid_socket;
  socket_address peer;
  const eZUVO_SOCK_ERR status = zuvo_sock_accept(host->listener.handle(), socket, &peer);
  if (status == ZUVO_SOCK_OK) return scnet_open_accepted_socket(socket, peer);
  // The client may have gone between the readiness and this call. That is no failure, and the
  // listener is still being watched.
  if (status == ZUVO_SOCK_EWOULDBLOCK) return;
  ZUVO_LOG_ERROR(SCNET, status, "(scnet_server_accept): Error in processing accept - bad socket");
  fail_accept();
}

void scnet_server_accept_spare() {
  // Kept only while a reconnection is awaited and no spare is held. With restart_wanted set, the
  // first arrival becomes the spare and a second is closed. While the present connection is up but
  // has carried no data, each arrival is closed.
  const bool keep = host->restart_wanted && !host->spare.is_open();
  ZUVO_LOG_INFO(
      SCNET,
      "(scnet_server_accept_spare): %s new connection has arrived before a restart is wanted.",
      keep ? "a" : "an additional");
  socket_handle socket = invalid_socket;
  socket_address peer;
  // Accepted even if it will not be kept, because a connection left in the backlog would keep the
  // listener readable and call this again and again.
  const eZUVO_SOCK_ERR status = zuvo_sock_accept(host->listener.handle(), socket, &peer);
  if (!keep) {
    ZUVO_LOG_INFO(SCNET, "(scnet_server_accept_spare): the additional new connection %s.",
                  status == ZUVO_SOCK_OK ? "has been closed" : "could not be accepted");
  }
  if (status != ZUVO_SOCK_OK) {
    ZUVO_LOG_ERROR(SCNET, status,
                   "(scnet_server_accept_spare): Error in processing accept - bad socket");
  } else if (keep) {
    host->spare.adopt(socket);
    // Stored with the socket, because scnet_server_relisten needs the peer's address for the
    // endpoints.
    host->spare_peer = peer;
  } else {
    zuvo_sock_socket_close(socket);
    ZUVO_LOG_INFO(
        SCNET,
        "(scnet_listen_cback): While retry-ably connected to another end point, another connection attempt arrived, was dropped.");
  }
}

void scnet_listen_cback() {
  // After scnet_socket_cleanup the state is listening but restart_wanted is still set. An arrival
  // in that interval must wait as the spare until scnet_server_relisten is called.
  if (record->state == connection_state::listening && !host->restart_wanted) {
    scnet_server_accept();
  } else {
    scnet_server_accept_spare();
  }
}

// The first free port of the configured range. A range of 0 binds none.
eZUVO_ERR bind_listener(const std::string& address) {
  const socket_handle socket = host->listener.handle();
  const uint32_t base = env_uint32("zarko.tcpport");
  eZUVO_SOCK_ERR status = ZUVO_SOCK_OK;
  // With a base of 9000 and a range of 3 this tries 9000, 9001 and 9002, and stops at the first
  // that binds. The address parameter serves only the error message.
  for (uint32_t i = 0, range = env_uint32("zarko.tcpport_range"); i < range; ++i) {
    status = zuvo_sock_bind(socket, {{socket_family()}, static_cast<uint16_t>(base + i)});
    if (status != ZUVO_SOCK_OK) continue;
    std::string bound_address;
    // The port is read back from the socket rather than computed, so a base of 0, for which the
    // system picks a port, is also recorded and published correctly.
    zuvo_sock_get_sock_local_str(socket, bound_address, host->bound_port);
    return zuvo_mgmt_env_set_uint32_by_name("zarko.tcp_port", true, host->bound_port);
  }
  // Every failed bind leaves its error in status, so success here means that the loop never ran.
  // The range was 0, bound_port stays 0, and start-up goes on without a port.
  if (status == ZUVO_SOCK_OK) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(SCNET, status, "(%s): Error binding socket to '%s'", "scnet_init",
                 address.c_str());
  stop_listening();
  return ZUVO_ERR_FAILURE;
}

// ---- Certificates

eZUVO_ERR load_certificate(eZUVO_CERT_TYPE type, SSL_CTX* context) {
  const eZUVO_ERR status =
      zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type(type, context);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(
        SCNET, status,
        "(scnet_setup_server_certificates): zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type[%d]: err=%d",
        type, status);
  }
  return status;
}

// Without legacy material the legacy context stays empty, and a legacy client's handshake fails.
eZUVO_ERR load_contexts(eZUVO_CERT_TYPE type) {
  const tls_contexts& contexts = record->contexts;
  if (const eZUVO_ERR status = load_certificate(type, contexts.main.get())) return status;
  if (zuvo_certificate_legacy_is_installed()) {
    if (const eZUVO_ERR status = load_certificate(ZUVO_CERT_TYPE_LEGACY, contexts.legacy.get())) {
      return status;
    }
  }
  ZUVO_LOG_DETAIL(SCNET, "(scnet_setup_server_certificates): Setting verification depth to 1");
  contexts.set_verify(server_verify_callback);
  // Set on the main context alone, since that is where every accepted connection starts. OpenSSL
  // takes callbacks of different types through this one call, hence the cast.
  SSL_CTX_callback_ctrl_fn(contexts.main.get(), SSL_CTRL_SET_TLSEXT_SERVERNAME_CB,
                           reinterpret_cast<void (*)()>(ssl_server_name_cback));
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR init_host() {
  const bool dual = zuvo_ip_mode == ip_mode::dual;
  record->endpoints.local_address = dual ? "::" : env_string("zarko.ip_address");

  socket_handle socket = invalid_socket;
  if (const eZUVO_SOCK_ERR status = zuvo_sock_socket(socket_family(), socket_type::tcp, socket)) {
    ZUVO_LOG_ERROR(SCNET, status, "(%s): Error creating server socket", "scnet_init");
    return ZUVO_ERR_FAILURE;
  }
  host->listener.adopt(socket);
  // Lets a single IPv6 socket take IPv4 clients as well, and has to be set before the bind. If it
  // fails, that is logged and start-up continues.
  if (dual && zuvo_sock_setsockopt(socket, socket_option::ipv6_only, 0) != ZUVO_SOCK_OK) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                   "(%s): Error setting IPPROTO_IPV6 IPV6_V6ONLY use on server socket",
                   "scnet_init");
  }
  return bind_listener(record->endpoints.local_address);
}

// The connection stays in its state, without a socket, until the user has cleaned it up.
void await_reconnection() {
  scnet_close();
  // From here on scnet_listen_cback keeps the first arrival as the spare. The state is still
  // connected, which is what scnet_socket_cleanup requires.
  host->restart_wanted = true;
  raise_event(SCNET_EVENT_NEED_TO_RETRY);
}

// Called on the first data of a connection, on a reset and after a failed bind. Closing a socket
// that is not open does nothing, so it may be called repeatedly, and also in the client role,
// which has no listener. A client waiting as the spare is dropped.
void stop_listening() {
  host->listener.close("(scnet_reset): Error closing socket");
  host->spare.close("(scnet_reset): Error closing spare socket");
  host->restart_wanted = false;
}

}  // namespace scnet

using namespace scnet;

eZUVO_ERR scnet_setup_server_certificates() {
  if (zuvo_device_is_client) return ZUVO_ERR_NOT_READY;
  const auto lock = lock_record();
  // The bytes are stored only at the very end, so a setup that failed part-way can be called
  // again, while one that succeeded cannot.
  if (!host->certificate_der.empty()) {
    ZUVO_LOG_DETAIL(SCNET,
                    "(scnet_setup_server_certificates): certificates have been loaded already");
    return ZUVO_ERR_NOT_READY;
  }
  // Read once here; the name and verify callbacks use this copy, so a later change in the
  // environment has no effect on them.
  host->deny_legacy = env_uint8("zarko.ssl_cert_deny_legacy_connections") == 1;
  if (host->deny_legacy) {
    ZUVO_LOG_INFO(
        SCNET,
        "(scnet_setup_server_certificates): server will not present legacy certificate, connections from legacy clients will fail");
  }

  eZUVO_SSL_CERT_TYPE_REQ requested{};
  eZUVO_CERT_TYPE type = ZUVO_CERT_TYPE_NONE;
  cert_and_key chosen;
  if (const eZUVO_ERR status =
          zuvo_certificate_setup_server_ssl_certificate_and_keys(requested, type, chosen)) {
    ZUVO_LOG_ERROR(
        SCNET, status,
        "(scnet_setup_server_certificates): zuvo_certificate_setup_server_ssl_certificate_and_keys failed: err=%d",
        status);
    return status;
  }
  zuvo_certificate_utility_print_x509_cert(
      chosen.certificate, "Certificate selected/generated to open a Mirel SSL connection");
  // Encoded before load_contexts, so that a certificate that yields no bytes is turned down before
  // the contexts are touched.
  std::vector<uint8_t> der = certificate_der(chosen.certificate);
  if (der.empty()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(scnet_store_cert_bytes): no bytes were returned.");
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                   "(scnet_setup_server_certificates): scnet_store_cert_bytes failed: err=%d",
                   ZUVO_ERR_FAILURE);
    return ZUVO_ERR_FAILURE;
  }
  if (const eZUVO_ERR status = load_contexts(type)) return status;
  // Set only once the contexts are loaded, as scnet_open_accepted_socket takes any type but NONE
  // to mean that there is a certificate to present.
  host->installed_type = type;
  host->certificate_der = std::move(der);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_generate_thumbprint_hash(const scnet_session_id& session_id,
                                         scnet_thumbprint& hash) {
  const auto lock = lock_record();
  if (host->certificate_der.empty()) {
    ZUVO_LOG_ERROR(
        SCNET, ZUVO_ERR_NULL_POINTER,
        "scnet_generate_thumbprint_hash: This routine must only be called after the server has chosen a certificate.");
    return ZUVO_ERR_NULL_POINTER;
  }
  // The session id goes into the hash together with the certificate, so a hash has to be asked for
  // with the id of the session it is meant for.
  hash = thumbprint_hash(host->certificate_der, session_id);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_server_listen(scnet_cback callback, scnet_handle& handle) {
  const auto lock = lock_record();
  if (record->state != connection_state::idle) return ZUVO_ERR_NOT_READY;
  // No port is bound if the configured range was 0, and the listener is closed once a connection
  // has carried data or the channel has been reset.
  if (host->bound_port == 0 || !host->listener.is_open()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(scnet_server_listen): Error creating socket");
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_INFO(SCNET, "(scnet_server_listen): listening on port %d", host->bound_port);
  if (const eZUVO_SOCK_ERR status = zuvo_sock_listen(host->listener.handle(), listen_backlog)) {
    ZUVO_LOG_ERROR(SCNET, status, "(scnet_server_listen): Error setting socket to listen");
    return ZUVO_ERR_FAILURE;
  }
  zuvo_sock_setsockopt(host->listener.handle(), socket_option::dont_linger, 1);

  // The handle, callback and state are in place before the listener is watched, because an
  // arriving client makes use of all three. If listening failed above, the caller's handle is left
  // as it was.
  handle = ++record->handle;
  record->callback = callback;
  record->state = connection_state::listening;
  watch_listener();
  ZUVO_LOG_INFO(SCNET, "(scnet_server_listen): Listening for client on %s:%d",
                record->endpoints.local_address.c_str(), host->bound_port);
  return ZUVO_SUCCESS;
}

bool scnet_is_listening() {
  const auto lock = lock_record();
  // False during a handshake, when the state is connecting, and true again if that handshake
  // fails.
  return record->state == connection_state::listening;
}

eZUVO_ERR scnet_socket_cleanup(scnet_handle handle) {
  const auto lock = lock_record();
  // A connection that awaits a reconnection still counts as connected, so it passes. A second call
  // finds the state listening and gets ZUVO_ERR_NOT_READY.
  if (const eZUVO_ERR status = require_state(handle, connection_state::connected, nullptr)) {
    return status;
  }
  ZUVO_LOG_DETAIL(SCNET, "scnet_socket_cleanup");
  scnet_close();
  // Set again for a cleanup that did not come by way of await_reconnection, so that arrivals are
  // held until the user calls scnet_server_relisten.
  host->restart_wanted = true;
  record->state = connection_state::listening;
  raise_event(SCNET_EVENT_READY_TO_RESTART);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_server_relisten(scnet_handle handle) {
  ZUVO_ASSERT(!zuvo_device_is_client);
  const auto lock = lock_record();
  if (handle != record->handle) return ZUVO_ERR_INVALID_PARAM;
  if (!host->listener.is_open()) {
    ZUVO_LOG_CRITICAL(
        SCNET, ZUVO_ERR_NOT_READY,
        "(scnet_server_relisten): incorrectly called after listening socket shut down");
    return ZUVO_ERR_NOT_READY;
  }
  // The old connection must have been closed first, since the record has room for only one.
  if (record->socket.is_open()) return ZUVO_ERR_NOT_READY;

  ZUVO_LOG_DETAIL(SCNET, "(scnet_server_relisten): spare_socket=%d", host->spare.handle());
  // Cleared before the spare is used: if its handshake fails, fail_accept returns to listening,
  // and the next arrival must then be accepted in the ordinary way.
  host->restart_wanted = false;
  record->state = connection_state::listening;
  if (host->spare.is_open()) {
    ZUVO_LOG_INFO(
        SCNET,
        "(scnet_server_relisten): new connection has already arrived, negotiating SSL connection with it...");
    // release() empties the spare and passes the socket on, so it has one owner throughout.
    // Without a spare the listener, which is still being watched, brings the next client.
    scnet_open_accepted_socket(host->spare.release(), host->spare_peer);
  } else {
    ZUVO_LOG_INFO(SCNET, "(scnet_server_relisten): new connection has not yet arrived, waiting...");
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
