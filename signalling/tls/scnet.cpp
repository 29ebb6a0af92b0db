// The TLS channel, as far as both roles share it: start-up, a connection that is up, and its end.
#include "signalling/tls/scnet.h"

#include "config/env.h"
#include "runtime/device.h"
#include "runtime/fatal.h"
#include "signalling/tls/connection.h"

namespace zarko {
namespace scnet {

// This one record is shared by scnet.cpp, scnet_client.cpp and scnet_host.cpp: it holds the state,
// the socket, the TLS stream, the block being filled and the pending deadline. The public
// operations, the timer, the resolver thread and the block pool's call take lock_record() before
// they touch it. The helpers below take no lock themselves, so whoever calls them must already be
// entitled to use the record.
immortal<connection_record> record;

namespace {

void scnet_socket_cback();

void on_deadline() {
  const auto lock = lock_record();
  // The timer may have been stopped or started anew while this waited for the lock.
  if (!record->when_overdue || zuvo_vtimer_get_info(*record->deadline_timer).active) return;
  ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_TIMEOUT,
                 "The peer has kept the TLS channel waiting for %u seconds",
                 scnet_deadline_seconds);
  // The handler is taken out before it runs, because it may set a deadline of its own:
  // finish_connect does so when it goes on to the next address. Clearing the field afterwards
  // would wipe that new one.
  std::exchange(record->when_overdue, nullptr)();
}

void lose_connection() {
  // Only a host whose client has sent nothing waits for it to return; there the state stays
  // connected. Otherwise the channel goes idle, and it does so before LOST is raised.
  if (!zuvo_device_is_client && !record->has_carried_data) return await_reconnection();
  scnet_close();
  record->state = connection_state::idle;
  raise_event(SCNET_EVENT_LOST);
}

// Without a block to read into, the connection waits for one and not for the peer.
void watch_connection() {
  const bool sending = record->stream->has_unsent();
  if (!sending) {
    clear_deadline();
  } else if (!record->when_overdue) {
    // A deadline that is already running is left alone, so partial progress does not extend it.
    // The peer has 30 seconds from the moment output first backed up until watch_connection finds
    // nothing unsent.
    set_deadline(lose_connection);
  }
  record->socket.watch(
      (record->block ? ZUVO_SOCK_EVENT_READ : 0u) | (sending ? ZUVO_SOCK_EVENT_WRITE : 0u),
      scnet_socket_cback);
}

void resume_reading();

bool start_message() {
  // When the pool has no block, record->block stays null and reading pauses. The assembler works
  // on the block itself, so it is made anew with each block and must not be used once that block
  // has gone.
  record->block = record->blocks->get(resume_reading);
  if (record->block) record->assembler.emplace(*record->block);
  return record->block != nullptr;
}

// Called by whoever frees a block. What has been received already lies in the TLS buffers, or among
// the bytes read past the last message, where no readiness shows it; so the "sock" thread is
// called back by way of a writable socket.
void resume_reading() {
  const auto lock = lock_record();
  // The pool may call long after the block was asked for. By then the channel may be closed, or a
  // host may be connected without a stream while it awaits a reconnection, or another call may
  // have got a block already.
  if (record->state != connection_state::connected || !record->stream || record->block) return;
  if (start_message()) {
    // The write event fires as soon as the socket has room, which runs scnet_socket_cback; its
    // watch_connection then drops the write interest again unless output is waiting.
    record->socket.watch(ZUVO_SOCK_EVENT_READ | ZUVO_SOCK_EVENT_WRITE, scnet_socket_cback);
  }
}

// Makes one read and feeds it to the assembler. The result "done" means only that there was
// progress, so scnet_socket_cback calls again until input runs out or something fails. Lack of a
// block is reported as needs_input too, which ends that loop without ending the connection.
io_result scnet_recv_pkt() {
  // Indexed by the assembler's current stage, so the order must match that enum.
  static constexpr const char* readers[] = {
      "scnet_recv_pkt: SSL_read (header)",
      "scnet_recv_pkt: SSL_read (http)",
      "scnet_recv_pkt: SSL_read (payload)",
  };
  if (!record->block && !start_message()) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_NO_BUFFER, "(scnet_recv_pkt): zuvo_rtos_block_pool_get failed");
    return io_result::needs_input;
  }
  message_assembler& assembler = *record->assembler;
  size_t count = 0;
  const io_result result = record->stream->read(
      assembler.wanted(), count, readers[static_cast<int>(assembler.current_stage())]);
  if (result != io_result::done) return result;

  const auto progress = assembler.advance(count);
  // This comes before has_carried_data is set. On a host, a connection whose very first bytes
  // break the framing therefore still counts as one that carried nothing, and lose_connection
  // waits for the client to return.
  if (progress == message_assembler::progress::framing_error) return io_result::failed;
  // From the first data on, the host serves this connection and no other.
  if (!std::exchange(record->has_carried_data, true)) stop_listening();
  if (progress == message_assembler::progress::complete) {
    // The surplus is the start of the next message. It has to be taken while the block is still
    // here, since the next line gives the block away; put back into the stream, it is read first
    // on the next pass.
    record->stream->unread(assembler.take_surplus());
    // The move leaves record->block null, which makes the next scnet_recv_pkt fetch a fresh block.
    raise_event(SCNET_EVENT_RX_DATA, std::move(record->block));
  }
  return io_result::done;
}

void scnet_socket_cback() {
  record->stream->pump();
  io_result result = io_result::done;
  while (result == io_result::done) result = scnet_recv_pkt();
  if (result == io_result::failed) return lose_connection();
  watch_connection();
}

void close_if_open(const char* operation) {
  if (record->socket.is_open()) ZUVO_LOG_DETAIL(SCNET, "(%s): - socket appears open", operation);
  scnet_close();
}

}  // namespace

void watched_socket::adopt(socket_handle socket) {
  // The old handle is overwritten without being closed, so the socket must have been closed or
  // released before. A failure to set either option is logged and the socket is used all the same.
  handle_ = socket;
  if (const eZUVO_SOCK_ERR status = zuvo_sock_ioctl(socket, true)) {
    ZUVO_LOG_ERROR(SCNET, status, "Failed to set FIONBIO - %s", zuvo_sock_error_string(status));
  }
  if (const eZUVO_SOCK_ERR status = zuvo_sock_setsockopt(socket, socket_option::tcp_no_delay, 1)) {
    ZUVO_LOG_ERROR(SCNET, status, "Failed to set TCP_NODELAY - %s", zuvo_sock_error_string(status));
  }
}

void watched_socket::watch(uint32_t events, void (*when_ready)()) {
  // The handler is replaced even if the events are the same, because the registered function calls
  // through this field. When a handshake that watched for reading becomes a connection that
  // watches for reading, only this pointer changes and nothing is registered again.
  when_ready_ = when_ready;
  if (events == events_) return;
  if (events_ != 0) zuvo_sock_unregister_cback(handle_);
  events_ = events;
  if (events == 0) return;
  const socket_cback call = [](void* self, socket_handle, eZUVO_SOCK_EVENT) {
    static_cast<watched_socket*>(self)->when_ready_();
  };
  // The service has room for four sockets, and no other user.
  ZUVO_ASSERT(zuvo_sock_register_cback(handle_, events, call, this) == ZUVO_SUCCESS);
}

socket_handle watched_socket::release() {
  // The registration is removed while handle_ still names the socket. Afterwards the caller owns
  // the socket and this object counts as closed.
  watch(0);
  return std::exchange(handle_, invalid_socket);
}

void watched_socket::close(const char* failure_line) {
  if (!is_open()) return;
  if (const eZUVO_SOCK_ERR status = zuvo_sock_socket_close(release())) {
    ZUVO_LOG_ERROR(SCNET, status, "%s", failure_line);
  }
}

eZUVO_ERR require_state(scnet_handle handle, connection_state needed, const char* operation) {
  // The handle is checked before the state, so a stale handle gives ZUVO_ERR_INVALID_PARAM
  // whatever the channel is doing. A null operation keeps a wrong state out of the log, for
  // callers that can meet one in normal running.
  if (handle != record->handle) return ZUVO_ERR_INVALID_PARAM;
  if (record->state == needed) return ZUVO_SUCCESS;
  if (operation) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_NOT_READY,
                      "(%s): called for the wrong state, expected %d, during %d", operation,
                      static_cast<int>(needed), static_cast<int>(record->state));
  }
  return ZUVO_ERR_NOT_READY;
}

eZUVO_SOCK_FAMILY socket_family() {
  return zuvo_ip_mode == ip_mode::ipv4 ? ZUVO_AF_INET : ZUVO_AF_INET6;
}

void set_deadline(void (*when_overdue)()) {
  // There is one timer and one handler, so a new deadline replaces the one before it. Each step
  // thus gets its full 30 seconds: two addresses that never answer take about 60 before the client
  // gives up.
  record->when_overdue = when_overdue;
  vtimer_restart(*record->deadline_timer, zuvo_vtimer_time_to_ticks({scnet_deadline_seconds, 0}));
}

void clear_deadline() {
  if (std::exchange(record->when_overdue, nullptr)) zuvo_vtimer_deactivate(*record->deadline_timer);
}

void raise_event(eZUVO_SCNET_EVENT event, block_ptr block) {
  record->callback({event, record->handle, record->endpoints, std::move(block)});
}

void terminate_session(terminate_cause cause) {
  if (!record->terminate_cback) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_NULL_POINTER,
                   "(terminate_session): Failed to terminate session - No callback registered!");
  } else if (const eZUVO_ERR status = record->terminate_cback(cause, record->terminate_argument)) {
    ZUVO_LOG_ERROR(SCNET, status,
                   "(terminate_session): Failed to terminate session - registered routine failed!");
  }
}

io_result step_handshake(const char* what, void (*again)()) {
  tls_stream& stream = *record->stream;
  stream.pump();
  // When more input is needed, the socket is watched with the caller's own function, which then
  // comes back here. On the other results the watch is left as it is, and the caller must go on to
  // enter_connected or close.
  const io_result result = stream.handshake(zuvo_device_is_client, what);
  if (result == io_result::needs_input) {
    record->socket.watch(ZUVO_SOCK_EVENT_READ | (stream.has_unsent() ? ZUVO_SOCK_EVENT_WRITE : 0u),
                         again);
  }
  return result;
}

void enter_connected(cert_status peer_status) {
  clear_deadline();
  record->state = connection_state::connected;
  record->peer_status = peer_status;
  record->has_carried_data = false;

  uint16_t local_port = 0;
  zuvo_sock_get_sock_local_str(record->socket.handle(), record->endpoints.local_address,
                               local_port);
  zuvo_mgmt_env_set_string_by_name("zarko.ip_address", true, record->endpoints.local_address);
  // OPEN is raised before the first read, so that it reaches the user ahead of any RX_DATA. The
  // state is set earlier still, since resume_reading ignores a channel that is not connected.
  raise_event(SCNET_EVENT_OPEN);
  scnet_socket_cback();  // the first message may have come with the end of the handshake
}

void scnet_close() {
  // This precedes the check for a socket because a name lookup has a deadline before any socket
  // exists. The function changes no state and raises no event; that is left to the caller.
  clear_deadline();
  if (!record->socket.is_open()) return;
  // TLS is shut down and the stream dropped while the socket is still open, as both work on its
  // handle. A stream whose SSL object could not be made is only dropped.
  if (record->stream && record->stream->is_valid()) record->stream->shut_down();
  record->stream.reset();
  record->socket.close("(scnet_close): Error closing socket");
  // The assembler refers to the block, so it goes first.
  record->assembler.reset();
  record->block.reset();
  ZUVO_LOG_DETAIL(SCNET, "%s: Tidied up scnet %s-side cert/connection state.", __func__,
                  zuvo_device_is_client ? "client" : "server");
}

}  // namespace scnet

using namespace scnet;

eZUVO_ERR scnet_init(block_pool& blocks) {
  record->blocks = &blocks;
  // The contexts must exist before init_client sets its verify callback on them.
  if (const eZUVO_ERR status = create_tls_contexts(record->contexts)) return status;
  ZUVO_ASSERT(zuvo_vtimer_create(record->deadline_timer, {"scnet_deadline", on_deadline}) ==
              ZUVO_SUCCESS);
  if (zuvo_device_is_client) {
    init_client();
  } else if (const eZUVO_ERR status = init_host()) {
    return status;
  }
  ZUVO_LOG_DETAIL(SCNET, "(%s): complete", __func__);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_register_session_terminate_cback(session_terminate_cback callback, void* argument) {
  const auto lock = lock_record();
  if (record->state != connection_state::idle) return ZUVO_ERR_NOT_READY;
  record->terminate_cback = callback;
  record->terminate_argument = argument;
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_send_pkt(scnet_handle handle, const sZUVO_SCDAT_DATA_BUF& block) {
  const auto lock = lock_record();
  if (const eZUVO_ERR status = require_state(handle, connection_state::connected, nullptr)) {
    return status;
  }
  if (!record->stream) return ZUVO_ERR_NOT_READY;  // the host awaits a reconnection

  const byte_view message = block.message();
  if (!is_ssig_frame(message) && !is_http_message(message)) {
    ZUVO_LOG_CRITICAL(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_send_pkt): Cannot send data that is neigher XML-in-HTTP or SSIG-APDUs: %02x %02x %02x %02x",
        block.area[0], block.area[1], block.area[2], block.area[3]);
    return ZUVO_ERR_FAILURE;
  }
  if (!record->stream->write(message, "scnet_send_pkt: SSL_write")) return ZUVO_ERR_FAILURE;
  ZUVO_LOG_DETAIL(SCNET, "(scnet_send_pkt): sent %zu bytes of a %zu byte pkt", message.size(),
                  message.size());
  ZUVO_LOG_DETAIL(SCNET, "(scnet_send_pkt): finished sending a %zu byte pkt", message.size());
  // Success can mean that part of the message is still queued. Watching for writability then sends
  // the rest and starts the deadline for a peer that does not read.
  if (record->stream->has_unsent()) watch_connection();
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_get_cert_type(scnet_handle handle, cert_status& status) {
  const auto lock = lock_record();
  if (handle != record->handle) return ZUVO_ERR_INVALID_PARAM;
  status = record->peer_status;
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_socket_close(scnet_handle handle) {
  const auto lock = lock_record();
  if (const eZUVO_ERR status = require_state(handle, connection_state::connected, __func__)) {
    return status;
  }
  close_if_open(__func__);
  // The state closed is what scnet_client_reopen asks for; scnet_client_open would need idle.
  record->state = connection_state::closed;
  raise_event(SCNET_EVENT_READY_TO_RESTART);
  return ZUVO_SUCCESS;
}

eZUVO_ERR scnet_reset(scnet_handle handle) {
  const auto lock = lock_record();
  // Zero is refused on its own, so that it cannot match a record on which nothing has been opened.
  // A lookup still running is harmless afterwards, because resolve drops its answer unless the
  // state is connecting.
  if (handle == 0 || handle != record->handle) return ZUVO_ERR_INVALID_PARAM;
  close_if_open(__func__);
  stop_listening();
  record->state = connection_state::idle;
  record->peer_status = cert_status::unknown;
  raise_event(SCNET_EVENT_RESET);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
