// The client's way to a TLS connection: resolve the name, connect to each of its addresses in
// turn, shake hands, judge the server. Each step ends by starting the next, or in fail().
#include <deque>

#include "config/env.h"
#include "crypto/certs/certificates.h"
#include "runtime/device.h"
#include "runtime/fatal.h"
#include "runtime/rtos.h"
#include "signalling/tls/connection.h"
#include "signalling/tls/verdict.h"

namespace zarko {
namespace scnet {
namespace {

constexpr uint8_t security_setting_strict = 2;

struct client_state {
  // Read once by init_client, so lowering the setting in the environment later does not lift the
  // refusal.
  bool strict_at_start = false;
  schan_target target;
  bool legacy = false;  // this connection presents the legacy certificate and names no server
  // Counts opens and reopens alike. The resolver thread carries the value it was started with, and
  // so can tell whether its answer is still wanted.
  uint32_t attempt = 0;
  // Addresses of the resolved name that have not been tried yet, taken from the front.
  std::deque<ip_address> untried;
};

immortal<client_state> client;

bool is_strict() { return env_uint8("zarko.omra_security_setting") == security_setting_strict; }

// The host application's setting arrives with each connect, but cannot loosen the administrator's.
bool denies_legacy() {
  return client->strict_at_start || is_strict() ||
         env_uint8("zarko.ssl_cert_deny_legacy_connections") == 1;
}

// Signalling refuses an untrusted server in its own protocol, so the handshake must get through.
int client_verify_callback(int, X509_STORE_CTX*) { return 1; }

// The end of each failed step. No channel event is raised; the termination callback is the only
// notice. The state becomes closed and not idle, so scnet_client_open is refused until
// scnet_reset, while scnet_client_reopen is possible.
void fail(terminate_cause cause) {
  scnet_close();
  record->state = connection_state::closed;
  terminate_session(cause);
}

void finish_handshake() {
  // The verify callback let every certificate through, so this is where the server is judged. A
  // legacy server is refused if legacy connections are denied. An invalid one still reaches
  // enter_connected, and the user learns of it from scnet_get_cert_type after OPEN.
  const cert_status status = judge_server(record->stream->peer_certificate().get(), client->target);
  if (status == cert_status::legacy) {
    ZUVO_LOG_INFO(MGMT_SCHAN, "(scnet_client_open_ssl): server presented legacy certificate.");
    client->target.server_name.clear();
    if (denies_legacy()) {
      ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                     "(scnet_client_open_ssl): Legacy connections are disabled. Session closing.");
      return fail(terminate_cause::legacy_refused);
    }
  } else if (status == cert_status::invalid) {
    ZUVO_LOG_ERROR(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_client_open_ssl): %s certificate detected. SSIG will complete SSL connection to send XML REJECT to peer.",
        "Invalid");
  }
  ZUVO_LOG_INFO(SCNET, "(scnet_client_open): Connected to %s:%d",
                record->endpoints.peer_address.c_str(), record->endpoints.port);
  enter_connected(status);
}

void continue_handshake() {
  // Passes itself as the function to call when the socket is ready, so the handshake resumes here
  // as often as it needs more input.
  switch (step_handshake("scnet_client_open_ssl: SSL_connect", continue_handshake)) {
    case io_result::done: return finish_handshake();
    case io_result::failed: return fail(terminate_cause::tls_failed);
    case io_result::needs_input: return;
  }
}

void indicate_server_name() {
  std::string name = ascii_name(client->target.server_name);
  // With no name the handshake goes on without the extension. A host takes such a client for a
  // legacy one, unless it denies those; see ssl_server_name_cback.
  if (name.empty()) {
    ZUVO_LOG_ERROR(MGMT_SCHAN, 0, "(scnet_client_open_ssl): SNI value is empty");
    return;
  }
  ZUVO_LOG_INFO(MGMT_SCHAN,
                "(scnet_client_open_ssl): setting the host name to ask for in SNI to %s",
                name.c_str());
  SSL_ctrl_fn(record->stream->ssl(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
              name.data());
}

void start_handshake() {
  const tls_contexts& contexts = record->contexts;
  record->stream.emplace((client->legacy ? contexts.legacy : contexts.main).get(),
                         record->socket.handle());
  if (!record->stream->is_valid()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                   "(scnet_client_open_ssl): scnet_client_open_ssl:SSL_new(client) failed.");
    return fail(terminate_cause::tls_failed);
  }
  // The name travels in the first handshake message, so it must be set before continue_handshake
  // sends that.
  if (!client->legacy) indicate_server_name();
  // Replaces the deadline of the connect, so the handshake has its own 30 seconds.
  set_deadline([] { fail(terminate_cause::tls_failed); });
  continue_handshake();
}

void connect_to_next_address();

// Reached in three ways: from a connect that ended at once, from the socket becoming writable, and
// from the deadline with ZUVO_SOCK_ETIMEDOUT. Of two addresses where the first refuses, the first
// call closes that socket and starts the second, and the next call begins the handshake. Once an
// address has connected, a TLS failure ends the attempt and the remaining addresses are not tried.
void finish_connect(eZUVO_SOCK_ERR status) {
  if (status == ZUVO_SOCK_OK) return start_handshake();
  ZUVO_LOG_ERROR(SCNET, status,
                 "(scnet_client_open_ssl): zuvo_sock_connect failed to connect to %s:%d!",
                 record->endpoints.peer_address.c_str(), record->endpoints.port);
  ZUVO_LOG_ERROR(SCNET, status,
                 "(scnet_client_open_ssl): zuvo_sock_connect returned error %d - %s!", status,
                 zuvo_sock_error_string(status));
  if (client->untried.empty()) return fail(terminate_cause::connection_failed);
  // Closes the failed socket and stops its deadline, since adopt would otherwise overwrite a
  // handle that is still open.
  scnet_close();
  connect_to_next_address();
}

void connect_to_next_address() {
  const socket_address peer{client->untried.front(), client->target.port};
  // Removed before the attempt, so finish_connect finds the list empty exactly when this was the
  // last address.
  client->untried.pop_front();
  record->endpoints = {to_string(peer.ip), peer.port};

  socket_handle socket = invalid_socket;
  if (const eZUVO_SOCK_ERR status = zuvo_sock_socket(peer.ip.family, socket_type::tcp, socket)) {
    ZUVO_LOG_ERROR(SCNET, status, "(scnet_client_open_ssl): Error creating socket: %d - %s!",
                   status, zuvo_sock_error_string(status));
    // Failing to create a socket ends the attempt at once, even if other addresses remain.
    return fail(terminate_cause::connection_failed);
  }
  record->socket.adopt(socket);
  const eZUVO_SOCK_ERR status = zuvo_sock_connect(socket, peer);
  // The socket does not block, so "in progress" is the usual answer. Any other result, success
  // included, is already final and needs neither deadline nor watch.
  if (status != ZUVO_SOCK_EINPROGRESS) return finish_connect(status);
  set_deadline([] { finish_connect(ZUVO_SOCK_ETIMEDOUT); });
  // A socket becomes writable when the connect has ended, whether well or badly; the pending error
  // tells which.
  record->socket.watch(ZUVO_SOCK_EVENT_WRITE,
                       [] { finish_connect(zuvo_sock_pending_error(record->socket.handle())); });
}

void finish_resolving(eZUVO_SOCK_ERR status, const std::vector<ip_address>& addresses) {
  if (status != ZUVO_SOCK_OK) {
    ZUVO_LOG_ERROR(SCNET, status, "(scnet_client_open_ssl): Cannot resolve \"%s\" - %s!",
                   client->target.peer_address.c_str(), zuvo_sock_error_string(status));
    return fail(terminate_cause::host_not_resolvable);
  }
  // Replaces whatever an earlier attempt left untried.
  client->untried.assign(addresses.begin(), addresses.end());
  connect_to_next_address();
}

// The platform's resolver cannot be interrupted. So a name is looked up on a thread of its own,
// whose answer is dropped if the channel has moved on by then.
void resolve(const std::string& name, eZUVO_SOCK_FAMILY family, uint32_t attempt) {
  std::vector<ip_address> addresses;
  // The lookup runs without the lock, as it may take long and would hold up every other user of
  // the channel.
  const eZUVO_SOCK_ERR status = zuvo_sock_gethostbyname(ascii_name(name), family, addresses);
  const auto lock = lock_record();
  // The state alone is not enough. If attempt 1 times out and a reopen starts attempt 2, the state
  // is connecting again when the late answer to 1 arrives; the numbers differ, so it is dropped.
  if (attempt == client->attempt && record->state == connection_state::connecting) {
    finish_resolving(status, addresses);
  }
}

// The family is that of the media socket, which is open already.
void scnet_client_open_ssl(bool legacy) {
  record->state = connection_state::connecting;
  client->legacy = legacy;
  const uint32_t attempt = ++client->attempt;
  const std::string& name = client->target.peer_address;
  const eZUVO_SOCK_FAMILY family = socket_family();

  // An address in literal form needs no lookup and no thread. One that does not parse in this
  // family is treated as a name.
  if (ip_address address; zuvo_sock_inet_pton(family, name, address) == ZUVO_SOCK_OK) {
    return finish_resolving(ZUVO_SOCK_OK, {address});
  }
  // The lookup itself cannot be stopped, so this gives up on it: finish_resolving fails the
  // channel, and the thread's answer is ignored when it comes.
  set_deadline([] { finish_resolving(ZUVO_SOCK_ETIMEDOUT, {}); });
  // The lambda copies the name, which the thread needs because client->target may be replaced
  // while it is still looking up.
  start_service_thread(
      {.name = "scnet_resolver", .entry = [=] { resolve(name, family, attempt); }});
}

eZUVO_ERR prepare_legacy_connection() {
  constexpr char step[] =
      "(scnet_client_open): zuvo_certificate_setup_client_ssl_certificate_and_keys (Client - Legacy)";
  // A legacy connection names no server and has no broker digest to compare, so neither may be
  // left for judge_server to find in the target.
  client->target.server_name.clear();
  client->target.broker_digest.clear();
  const eZUVO_ERR status =
      zuvo_certificate_setup_client_ssl_certificate_and_keys(record->contexts.legacy.get());
  if (status == ZUVO_SUCCESS) {
    ZUVO_LOG_INFO(SCNET, "%s: success", step);
  } else {
    ZUVO_LOG_ERROR(SCNET, status, "%s: failed", step);
    // The host hears of a lost connection, as for any that fails to set up; the cause is here.
    ZUVO_LOG_ERROR(
        SCNET, status,
        "(scnet_client_open): The session tag asks for a legacy connection, and the legacy certificate and key of this installation could not be loaded (the lines above say why): the session ends here, before connecting");
    // The caller gets the error and the termination callback is called as well. The state is still
    // idle here, as no connecting has begun.
    terminate_session(terminate_cause::tls_failed);
  }
  return status;
}

}  // namespace

void init_client() {
  // Must run before the first connect, since denies_legacy relies on this value.
  client->strict_at_start = is_strict();
  ZUVO_LOG_DETAIL(SCNET, "(%s): Nebrix security setting = %d, disable legacy GPO = %d",
                  "scnet_init", env_uint8("zarko.omra_security_setting"),
                  env_uint8("zarko.ssl_cert_deny_legacy_connections"));
  if (denies_legacy()) {
    ZUVO_LOG_INFO(SCNET, "(%s): client will not connect to legacy servers", "scnet_init");
  }
  record->contexts.set_verify(client_verify_callback);
}

}  // namespace scnet

using namespace scnet;

eZUVO_ERR scnet_client_open(const schan_target& target, scnet_cback callback,
                            scnet_handle& handle) {
  const auto lock = lock_record();
  if (record->state != connection_state::idle) return ZUVO_ERR_NOT_READY;
  // The new handle is given out before anything can fail, so the events and errors that follow
  // belong to it. Events of an earlier open carry a lower number.
  handle = ++record->handle;
  record->callback = callback;
  client->target = target;

  // Flags of zero in the target are what selects a legacy connection.
  const bool legacy = target.flags == 0;
  if (!legacy) {
    ZUVO_LOG_ERROR(
        SCNET, 0,
        "(scnet_client_open): Mirel connection -- attaching no certificate on client-side");
  } else if (const eZUVO_ERR status = prepare_legacy_connection()) {
    return status;
  }
  scnet_client_open_ssl(legacy);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_client_reopen(scnet_handle handle) {
  ZUVO_ASSERT(zuvo_device_is_client);
  const auto lock = lock_record();
  // Both scnet_socket_close and fail() leave the state closed. The handle stays the same, and the
  // target is the one stored by scnet_client_open, including any server name that was cleared
  // since.
  if (const eZUVO_ERR status = require_state(handle, connection_state::closed, __func__)) {
    return status;
  }
  ZUVO_LOG_DETAIL(SCNET, "scnet_client_reopen");
  ZUVO_LOG_INFO(SCNET, "(scnet_client_reopen): Connecting to %s:%d",
                client->target.peer_address.c_str(), client->target.port);
  scnet_client_open_ssl(false);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
