// The media socket: opening it on a free port, tuning it, naming its peer and closing it.
#include <string>

#include "config/env.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "transport/vgmac/cblk.h"
#include "transport/vgmac/pth_filter.h"

namespace zarko {
namespace {

constexpr int rx_buffer_bytes = 0x40000;
constexpr int udp_tx_buffer_bytes = 0x10000;
constexpr int tcp_tx_buffer_bytes = 0x8000;
constexpr uint32_t tcp_connect_timeout_ms = 10'000;
constexpr uint32_t port_count = 0x10000;

// Systems reserve ports in blocks, so each refusal in a row skips further ahead.
constexpr uint32_t blocked_port_steps[] = {1,  1,  2,  3,   5,   8,   13,  21,
                                           34, 55, 89, 144, 233, 377, 610, 987};

// A socket that is closed again unless it is released.
class new_socket {
 public:
  new_socket() = default;
  new_socket(const new_socket&) = delete;
  new_socket& operator=(const new_socket&) = delete;
  ~new_socket() {
    if (handle != invalid_socket) zuvo_sock_socket_close(handle);
  }
  socket_handle release() { return std::exchange(handle, invalid_socket); }

  socket_handle handle = invalid_socket;
};

eZUVO_ERR parse_address(eZUVO_SOCK_FAMILY family, std::string_view text, ip_address& address) {
  if (family != ZUVO_AF_INET && family != ZUVO_AF_INET6) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_vgmac_open_zarko_sock() failed - invalid INET family (%d)!", family);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (const eZUVO_SOCK_ERR error = zuvo_sock_inet_pton(family, text, address)) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_sock_inet_pton() failed for %s - %s!",
                   std::string{text}.c_str(), zuvo_sock_error_string(error));
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

bool is_dual_stack(eZUVO_SOCK_FAMILY family) {
  return family == ZUVO_AF_INET6 && zuvo_ip_mode == ip_mode::dual;
}

// The any address, unless the host was given one.
eZUVO_ERR choose_local_address(eZUVO_SOCK_FAMILY family, std::string_view given,
                               ip_address& local) {
  local = {family};
  const bool address_given = env_uint32("zarko.address_given") != 0;
  // A dual stack binds to no address in particular, and the host's own may be of either family.
  if (is_dual_stack(family) && zuvo_sock_get_addr_family(given) != ZUVO_AF_INVALID) {
    return ZUVO_SUCCESS;
  }
  // A client without an IPv6 interface is left with the key's IPv4 default.
  if (!address_given && family == ZUVO_AF_INET6 &&
      zuvo_sock_get_addr_family(given) == ZUVO_AF_INET) {
    return ZUVO_SUCCESS;
  }
  ip_address checked;
  if (const eZUVO_ERR status = parse_address(family, given, checked)) return status;
  return address_given ? parse_address(family, env_string("zarko.ip_address"), local)
                       : ZUVO_SUCCESS;
}

eZUVO_ERR create_socket(const vgmac_cblk& cb, eZUVO_SOCK_FAMILY family, new_socket& socket) {
  const socket_type type = cb.is_tcp() ? socket_type::tcp : socket_type::udp;
  if (const eZUVO_SOCK_ERR error = zuvo_sock_socket(family, type, socket.handle)) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_sock_socket() failed - %s (%d)!",
                   zuvo_sock_error_string(error), error);
    return ZUVO_ERR_FAILURE;
  }
  if (is_dual_stack(family)) zuvo_sock_setsockopt(socket.handle, socket_option::ipv6_only, 0);
  return ZUVO_SUCCESS;
}

eZUVO_SOCK_ERR bind_exclusively(socket_handle socket, const socket_address& local) {
  if (const auto error = zuvo_sock_setsockopt(socket, socket_option::exclusive_address, 1)) {
    ZUVO_LOG_ERROR(VGMAC, error, "(%s): Error setting exclusive address/port use on server socket",
                   "zuvo_vgmac_open_zarko_sock");
    return error;
  }
  return zuvo_sock_bind(socket, local);
}

// A socket whose bind has failed is as good as new, so one serves for every try.
eZUVO_ERR bind_free_port(socket_handle socket, const ip_address& local, uint16_t base_port,
                         uint32_t range, uint16_t& bound_port) {
  const uint32_t end = std::min(base_port + std::min(range, port_count), port_count);
  eZUVO_SOCK_ERR error = ZUVO_SOCK_EADDRNOTAVAIL;
  size_t refusals = 0;
  for (uint32_t port = base_port; port < end; ++port) {
    error = bind_exclusively(socket, {local, static_cast<uint16_t>(port)});
    if (error == ZUVO_SOCK_OK) {
      bound_port = static_cast<uint16_t>(port);
      return ZUVO_SUCCESS;
    }
    if (error == ZUVO_SOCK_EACCES) {
      port += blocked_port_steps[refusals++ % std::size(blocked_port_steps)];
      ZUVO_LOG_ERROR(
          VGMAC, ZUVO_ERR_FAILURE,
          "zuvo_sock_bind(): the port has been blocked or persistent reservation in the system");
    } else if (error != ZUVO_SOCK_EADDRINUSE && error != ZUVO_SOCK_EADDRNOTAVAIL) {
      break;
    }
  }
  ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_sock_bind() failed for %s - %s!",
                 to_string(local).c_str(), zuvo_sock_error_string(error));
  return ZUVO_ERR_FAILURE;
}

// Non-blocking, because a connection can vanish between its announcement and its accept.
eZUVO_ERR start_listening(socket_handle listener) {
  eZUVO_SOCK_ERR error = zuvo_sock_ioctl(listener, true);
  if (!error) error = zuvo_sock_listen(listener, largest_backlog);
  if (error) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_sock_listen() failed - %s (%d)!",
                   zuvo_sock_error_string(error), error);
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_INFO(VGMAC, "zuvo_vgmac_open_zarko_sock: TCP Server Listening!!");
  return ZUVO_SUCCESS;
}

eZUVO_ERR put_into_service(vgmac_cblk& cb, socket_handle socket, eZUVO_SOCK_FAMILY family) {
  const bool listens = cb.is_tcp() && !zuvo_device_is_client;
  {
    const std::scoped_lock lock{cb.mutex};
    (listens ? cb.listener : cb.socket) = socket;
    cb.family = family;
  }
  if (listens) return start_listening(socket);
  const eZUVO_ERR status = zuvo_vgmac_set_sock_opt(cb);
  if (status != ZUVO_SUCCESS) ZUVO_LOG_ERROR(VGMAC, status, "zuvo_vgmac_set_sock_opt() failed");
  return status;
}

void log_opened(const vgmac_cblk& cb, const std::string& local, uint16_t port) {
  if (port != 0) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS,
                   "Zarko socket has been bound to local IP %s [%s] port %d (bind)", local.c_str(),
                   cb.transport_name(), port);
  } else {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS, "Zarko socket has been opened from local IP %s [UDP]",
                   local.c_str());
  }
}

eZUVO_ERR option_failed(const char* format, eZUVO_SOCK_ERR error) {
  ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, format, zuvo_sock_error_string(error), error);
  return ZUVO_ERR_FAILURE;
}

struct buffer_setting {
  socket_option option;
  const char* direction;
  const char* set_failed;
  const char* get_failed;
};

constexpr buffer_setting rx_buffer{socket_option::receive_buffer, "Rx",
                                   "zuvo_sock_setsockopt failed to set rx_buf_size! - %s (%d)L!",
                                   "zuvo_sock_getsockopt failed to get rx_buf_size! - %s (%d)L!"};
constexpr buffer_setting tx_buffer{socket_option::send_buffer, "Tx",
                                   "zuvo_sock_setsockopt failed to set tx_buf_size! - %s (%d)L!",
                                   "zuvo_sock_getsockopt failed to get tx_buf_size! - %s (%d)L!"};

eZUVO_ERR set_buffer_size(socket_handle socket, const buffer_setting& buffer, int size) {
  if (const eZUVO_SOCK_ERR error = zuvo_sock_setsockopt(socket, buffer.option, size)) {
    return option_failed(buffer.set_failed, error);
  }
  int got = 0;
  if (const eZUVO_SOCK_ERR error = zuvo_sock_getsockopt(socket, buffer.option, got)) {
    return option_failed(buffer.get_failed, error);
  }
  if (got != size) {
    ZUVO_LOG_INFO(
        VGMAC,
        "zuvo_sock_setsockopt set %s buffer size to a different size than requested. (expected=%d got=%d)",
        buffer.direction, size, got);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR reach_peer(vgmac_cblk& cb, const socket_address& peer) {
  {
    const std::scoped_lock lock{cb.peer_mutex};
    cb.peer = peer;
  }
  if (!cb.is_tcp() || !zuvo_device_is_client) return ZUVO_SUCCESS;

  // Whoever comes to close the socket wakes the waker, and so ends the wait.
  cb.waker.clear();
  if (const auto error = zuvo_sock_connect(cb.socket, peer, tcp_connect_timeout_ms, &cb.waker)) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "zuvo_sock_connect() failed - %s (%d)!",
                   zuvo_sock_error_string(error), error);
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_vgmac_set_sock_opt(vgmac_cblk& cb) {
  const socket_handle socket = cb.socket;
  if (!cb.is_tcp()) zuvo_sock_wsaioctl(socket, socket_control::report_port_unreachable, false);
  const int tx_bytes = cb.is_tcp() ? tcp_tx_buffer_bytes : udp_tx_buffer_bytes;
  if (const eZUVO_ERR status = set_buffer_size(socket, rx_buffer, rx_buffer_bytes)) return status;
  if (const eZUVO_ERR status = set_buffer_size(socket, tx_buffer, tx_bytes)) return status;
  if (!cb.is_tcp()) return ZUVO_SUCCESS;
  if (const eZUVO_SOCK_ERR error = zuvo_sock_setsockopt(socket, socket_option::tcp_no_delay, 1)) {
    return option_failed(
        "zuvo_sock_setsockopt failed to set sock option for TCP_NODELAY! - %s (%d)L!", error);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR close_media_sockets(vgmac_cblk& cb) {
  // A sender holds "vgmac" while it paces or is blocked in a send. These steps end both.
  cb.started = false;
  zuvo_rtos_event_set(cb.pacing_event, pacing_changed);
  if (const socket_handle socket = cb.socket; socket != invalid_socket) {
    if (const eZUVO_SOCK_ERR error = zuvo_sock_shutdown(socket)) {
      ZUVO_LOG_ERROR(VGMAC, error, "zuvo_sock_shutdown() failed for %s socket %d - %s",
                     cb.transport_name(), socket, zuvo_sock_error_string(error));
    }
  }
  pth_filter_unregister_port();
  cb.records.clear();

  const std::scoped_lock lock{cb.mutex};
  cb.crypto_configured = false;
  eZUVO_ERR status = ZUVO_SUCCESS;
  for (std::atomic<socket_handle>* slot : {&cb.socket, &cb.listener}) {
    if (*slot == invalid_socket) continue;
    if (const eZUVO_SOCK_ERR error = zuvo_sock_socket_close(slot->exchange(invalid_socket))) {
      status = ZUVO_ERR_FAILURE;
      ZUVO_LOG_ERROR(VGMAC, status, "zuvo_sock_socket_close() failed - %s!",
                     zuvo_sock_error_string(error));
    }
  }
  return status;
}

bool zuvo_vgmac_zarko_sock_is_open() {
  // In this order: an accept fills the second before it empties the first.
  return vgmac().listener != invalid_socket || vgmac().socket != invalid_socket;
}

eZUVO_ERR zuvo_vgmac_open_zarko_sock(uint16_t base_port, uint32_t port_range, uint16_t& port,
                                     eZUVO_SOCK_FAMILY family, std::string_view local_address,
                                     vgmac_error_cback error_cback, void* argument) {
  port = 0;
  vgmac_cblk& cb = vgmac();
  if (!cb.initialized) return ZUVO_ERR_NOT_READY;
  const parked_reader parked{cb};
  if (zuvo_vgmac_zarko_sock_is_open()) {
    if (cb.open) return ZUVO_ERR_NOT_READY;
    close_media_sockets(cb);
  }

  ip_address local;
  new_socket socket;
  uint16_t bound_port = 0;
  eZUVO_ERR status = choose_local_address(family, local_address, local);
  if (!status) status = create_socket(cb, family, socket);
  if (!status && base_port != 0) {
    status = bind_free_port(socket.handle, local, base_port, port_range, bound_port);
  }
  if (!status) status = put_into_service(cb, socket.release(), family);
  if (status != ZUVO_SUCCESS) {
    close_media_sockets(cb);
    return status;
  }

  port = bound_port;
  cb.error_cback = error_cback;
  cb.owner = argument;
  log_opened(cb, to_string(local), port);
  if (!cb.is_tcp() && argument && port != 0) {
    pth_filter_register_port(argument, std::string{local_address}, port);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_vgmac_connect_zarko_sock(uint16_t peer_port, eZUVO_SOCK_FAMILY family,
                                        std::string_view peer_address) {
  vgmac_cblk& cb = vgmac();
  if (!cb.open) return ZUVO_ERR_NOT_READY;
  const parked_reader parked{cb};
  socket_address peer{.port = peer_port};
  eZUVO_ERR status = parse_address(family, peer_address, peer.ip);
  if (!status) status = reach_peer(cb, peer);
  if (status != ZUVO_SUCCESS) {
    close_media_sockets(cb);
    return status;
  }

  const std::string address{peer_address};
  if (zuvo_device_is_client) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS,
                   "Connected the Zarko socket to peer IP %s peer [%s] port %d", address.c_str(),
                   cb.transport_name(), peer_port);
  } else {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS, "Connected the Zarko socket to peer IP %s peer [%s]",
                   address.c_str(), cb.transport_name());
  }
  cb.statistics.clear();
  // A TCP host starts when it accepts.
  if (zuvo_device_is_client || !cb.is_tcp()) cb.started = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_vgmac_close_zarko_sock() {
  vgmac_cblk& cb = vgmac();
  if (!cb.open) return ZUVO_ERR_NOT_READY;
  const parked_reader parked{cb};
  return close_media_sockets(cb);
}

}  // namespace zarko
