// The TLS channel's one connection record, and what its two roles share. Private to tls/.
//
// The socket layer's readiness mutex guards all of it, the TLS connection included: readiness
// callbacks run under that mutex, and every other way in takes it first.
#pragma once

#include <optional>

#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/vtimer.h"
#include "signalling/tls/contexts.h"
#include "signalling/tls/framing.h"
#include "signalling/tls/scnet.h"
#include "signalling/tls/tls_stream.h"
#include "transport/socket/readiness.h"

namespace zarko::scnet {

enum class connection_state : uint32_t {
  idle = 0,
  connecting = 1,  // until the handshake is complete, in either role
  listening = 2,
  closed = 3,  // can be opened again
  connected = 4,
};

// An open socket, and the one function that is called when it is ready.
class watched_socket {
 public:
  socket_handle handle() const { return handle_; }
  bool is_open() const { return handle_ != invalid_socket; }

  // Makes the socket non-blocking, and has it send at once.
  void adopt(socket_handle socket);
  // Replaces what was watched before; no events is nothing.
  void watch(uint32_t events, void (*when_ready)() = nullptr);
  // The socket is the caller's again.
  socket_handle release();
  void close(const char* failure_line);

 private:
  socket_handle handle_ = invalid_socket;
  uint32_t events_ = 0;
  void (*when_ready_)() = nullptr;
};

struct connection_record {
  block_pool* blocks = nullptr;
  tls_contexts contexts;
  session_terminate_cback terminate_cback = nullptr;
  void* terminate_argument = nullptr;

  connection_state state = connection_state::idle;
  scnet_handle handle = 0;
  scnet_cback callback = nullptr;

  watched_socket socket;
  std::optional<tls_stream> stream;
  schan_endpoints endpoints;
  cert_status peer_status = cert_status::unknown;
  bool has_carried_data = false;

  vtimer_ptr deadline_timer;
  void (*when_overdue)() = nullptr;

  // The message that is arriving.
  block_ptr block;
  std::optional<message_assembler> assembler;
};

extern immortal<connection_record> record;

inline auto lock_record() { return std::scoped_lock{zuvo_sock_readiness_mutex()}; }

// ---- scnet.cpp

// Checks an operation's handle and, when given, logs a state other than the one it needs.
eZUVO_ERR require_state(scnet_handle handle, connection_state needed, const char* operation);

eZUVO_SOCK_FAMILY socket_family();
void set_deadline(void (*when_overdue)());
void clear_deadline();
void raise_event(eZUVO_SCNET_EVENT event, block_ptr block = nullptr);
void terminate_session(terminate_cause cause);

// Moves the handshake on, and has `again` called while there is more to do.
io_result step_handshake(const char* what, void (*again)());

// The handshake is complete and the peer judged: raises OPEN and starts to read.
void enter_connected(cert_status peer_status);

// Closes the connection, whatever has become of it. The state is the caller's to set.
void scnet_close();

// ---- scnet_client.cpp and scnet_host.cpp

void init_client();
eZUVO_ERR init_host();

// The host's connection failed before it had carried anything: the client will try again.
void await_reconnection();
void stop_listening();

}  // namespace zarko::scnet
