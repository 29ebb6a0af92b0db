// The TLS channel: the process's one TCP connection under TLS, opened by the client or accepted by
// the host, with the verdict on the peer's certificate and whole framed messages in both
// directions.
//
// Its one user is scdat, and in the host role the broker. No operation blocks: connecting, the
// handshake and reading go on in the socket layer's readiness callbacks, each under a deadline.
// Any thread may call. A handle other than the latest gives ZUVO_ERR_INVALID_PARAM, and a call in
// the wrong state ZUVO_ERR_NOT_READY.
#pragma once

#include <cstdint>

#include "signalling/tls/block.h"
#include "signalling/tls/types.h"

namespace zarko {

// Each open or listen has a handle of its own, so a late event cannot be taken for the next one's.
using scnet_handle = uint32_t;

// How long a connect to one address, a handshake, or a send that the peer does not read may take.
inline constexpr uint32_t scnet_deadline_seconds = 30;

enum eZUVO_SCNET_EVENT : uint32_t {
  SCNET_EVENT_OPEN = 0x1,
  SCNET_EVENT_LOST = 0x2,  // the connection has been closed, and the channel is idle again
  SCNET_EVENT_RESET = 0x4,
  SCNET_EVENT_RX_DATA = 0x8,
  SCNET_EVENT_READY_TO_RESTART = 0x20,
  SCNET_EVENT_NEED_TO_RETRY = 0x40,  // host: the client went away before it had sent anything
};

struct sZUVO_SCNET_EVENT {
  eZUVO_SCNET_EVENT event;
  scnet_handle handle;
  schan_endpoints endpoints;  // with OPEN
  block_ptr block;            // with RX_DATA
};

// Runs under the readiness mutex, on any thread that is inside the channel: it may only post.
using scnet_cback = void (*)(sZUVO_SCNET_EVENT event);

// Reads the TLS settings and makes the contexts; the host role also binds its port, and writes it
// to `zarko.tcp_port`.
eZUVO_ERR scnet_init(block_pool& blocks);

eZUVO_ERR scnet_register_session_terminate_cback(session_terminate_cback callback, void* argument);

// OPEN follows, or a call of the termination callback.
eZUVO_ERR scnet_client_open(const schan_target& target, scnet_cback callback, scnet_handle& handle);

// After scnet_socket_close: connects again, never as a legacy connection.
eZUVO_ERR scnet_client_reopen(scnet_handle handle);

eZUVO_ERR scnet_send_pkt(scnet_handle handle, const sZUVO_SCDAT_DATA_BUF& block);

// The verdict on the peer of the last OPEN; it stays, for that event may be served after a loss.
eZUVO_ERR scnet_get_cert_type(scnet_handle handle, cert_status& status);

// Closes the connection so that it can be opened again, and raises READY_TO_RESTART.
eZUVO_ERR scnet_socket_close(scnet_handle handle);

// Ends whatever is under way, the listening included, and raises RESET.
eZUVO_ERR scnet_reset(scnet_handle handle);

// ---- Host role

// Chooses the server certificate. The broker calls it once, before any client connects.
eZUVO_ERR scnet_setup_server_certificates();

// What a client must find in its session tag to recognise that certificate.
// ZUVO_ERR_NULL_POINTER before one has been chosen.
eZUVO_ERR scnet_generate_thumbprint_hash(const scnet_session_id& session_id,
                                         scnet_thumbprint& hash);

// Listens on the port that scnet_init bound, until a connection has carried data.
eZUVO_ERR scnet_server_listen(scnet_cback callback, scnet_handle& handle);

// Listening starts on a protocol thread; this tells the broker when it may send a client.
bool scnet_is_listening();

// After NEED_TO_RETRY: drops the connection and raises READY_TO_RESTART; then waits for the next.
eZUVO_ERR scnet_socket_cleanup(scnet_handle handle);
eZUVO_ERR scnet_server_relisten(scnet_handle handle);

}  // namespace zarko
