// The socket layer: every component's way to the network. Each call returns ZUVO_SOCK_OK or a
// socket status, writes its counts only on success, never raises a signal and is not ended by one.
// Any thread may call; a socket belongs to whoever opened it.
//
// Closing a socket does not wake a thread that waits on it. To stop such a thread, give its waits
// a socket_waker, wake it, and close after it has left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/socket/address.h"
#include "transport/socket/socket_error.h"

namespace zarko {

using socket_handle = int;
inline constexpr socket_handle invalid_socket = -1;

enum class socket_type { udp, tcp, raw_icmp };

enum class socket_option {
  receive_buffer,     // bytes
  send_buffer,        // bytes
  tcp_no_delay,       // 0 or 1
  dont_linger,        // 1: a close returns at once and what is unsent still goes out
  exclusive_address,  // 1: no other socket may share the bound port
  ipv6_only,          // 0: an IPv6 socket also serves IPv4
  time_to_live,       // IPv4 hops
};

enum class socket_control {
  report_port_unreachable,  // UDP: an ICMP port-unreachable message fails a later read
};

// `dont_wait` makes one call on a blocking socket non-blocking.
enum class socket_flags { none, dont_wait };

// Readiness, as a mask.
enum eZUVO_SOCK_EVENT : uint32_t { ZUVO_SOCK_EVENT_READ = 1, ZUVO_SOCK_EVENT_WRITE = 2 };

// Ends socket waits from another thread. It is a level, not an edge: after wake() every wait that
// is given this waker returns ZUVO_SOCK_EINTR, until clear().
class socket_waker {
 public:
  socket_waker();
  ~socket_waker();
  socket_waker(const socket_waker&) = delete;
  socket_waker& operator=(const socket_waker&) = delete;

  void wake();
  void clear();
  socket_handle handle() const { return handle_; }

 private:
  socket_handle handle_;
};

// Opening and closing. New sockets are blocking and are not inherited by child processes; on
// failure the output is invalid_socket.
eZUVO_SOCK_ERR zuvo_sock_socket(eZUVO_SOCK_FAMILY family, socket_type type, socket_handle& socket);
eZUVO_SOCK_ERR zuvo_sock_accept(socket_handle listener, socket_handle& socket,
                                socket_address* peer = nullptr);
eZUVO_SOCK_ERR zuvo_sock_bind(socket_handle socket, const socket_address& local);
inline constexpr int largest_backlog = 0x7FFFFFFF;
eZUVO_SOCK_ERR zuvo_sock_listen(socket_handle socket, int backlog);
// On a non-blocking socket ZUVO_SOCK_EINPROGRESS: the socket becomes writable once the outcome is
// known, and zuvo_sock_pending_error tells it.
eZUVO_SOCK_ERR zuvo_sock_connect(socket_handle socket, const socket_address& peer);
eZUVO_SOCK_ERR zuvo_sock_pending_error(socket_handle socket);
// Waits for the outcome whether or not the socket is blocking, and leaves that mode as it was:
// ZUVO_SOCK_ETIMEDOUT after `timeout_ms`, ZUVO_SOCK_EINTR when woken.
eZUVO_SOCK_ERR zuvo_sock_connect(socket_handle socket, const socket_address& peer,
                                 uint32_t timeout_ms, const socket_waker* waker = nullptr);
// Ends both directions of a connection; a send that is blocked on it fails.
eZUVO_SOCK_ERR zuvo_sock_shutdown(socket_handle socket);
// Closing invalid_socket, or what is no socket any more, is logged and counts as success.
eZUVO_SOCK_ERR zuvo_sock_socket_close(socket_handle socket);
// How many sockets are open, as the SOCKET_TRACE lines report it.
uint32_t open_socket_count();

// Options.
eZUVO_SOCK_ERR zuvo_sock_ioctl(socket_handle socket, bool non_blocking);
eZUVO_SOCK_ERR zuvo_sock_wsaioctl(socket_handle socket, socket_control control, bool on);
eZUVO_SOCK_ERR zuvo_sock_setsockopt(socket_handle socket, socket_option option, int value);
eZUVO_SOCK_ERR zuvo_sock_getsockopt(socket_handle socket, socket_option option, int& value);

// Transfer. A count of 0 from a stream socket is its end. A datagram that does not fit the buffer
// is consumed and gives ZUVO_SOCK_EMSGSIZE.
eZUVO_SOCK_ERR zuvo_sock_recv(socket_handle socket, std::span<uint8_t> buffer, size_t& count,
                              socket_flags flags = socket_flags::none);
eZUVO_SOCK_ERR zuvo_sock_recvfrom(socket_handle socket, std::span<uint8_t> buffer, size_t& count,
                                  socket_address& source, socket_flags flags = socket_flags::none);
eZUVO_SOCK_ERR zuvo_sock_send(socket_handle socket, std::span<const uint8_t> data, size_t& count,
                              socket_flags flags = socket_flags::none);
eZUVO_SOCK_ERR zuvo_sock_sendto(socket_handle socket, std::span<const uint8_t> data, size_t& count,
                                const socket_address& destination);

// Waiting. A socket in error or at its end counts as ready: the next transfer tells which.
// ZUVO_SOCK_OK when one is ready, ZUVO_SOCK_ETIMEDOUT after `timeout_ms` (0xFFFFFFFF: never),
// ZUVO_SOCK_EINTR when woken, which takes precedence.
struct socket_watch {
  socket_handle socket = invalid_socket;  // an invalid socket is passed over
  uint32_t events = 0;                    // eZUVO_SOCK_EVENT bits to wait for
  uint32_t ready = 0;                     // out: those of them that hold
};
inline constexpr size_t max_socket_watches = 64;
eZUVO_SOCK_ERR zuvo_sock_select(std::span<socket_watch> watches, uint32_t timeout_ms,
                                const socket_waker* waker = nullptr);
eZUVO_SOCK_ERR zuvo_sock_select(socket_handle socket, uint32_t events, uint32_t timeout_ms,
                                const socket_waker* waker = nullptr);

// The socket's local address as text, and its port.
eZUVO_SOCK_ERR zuvo_sock_get_sock_local_str(socket_handle socket, std::string& address,
                                            uint16_t& port);
// The descriptor to hand to the TLS library.
inline int zuvo_sock_get_fd(socket_handle socket) { return socket; }

// Names. Both calls block for as long as the platform's resolver takes.
// The addresses of a host name or address text in the resolver's order of preference, at least one
// on success; ZUVO_AF_UNSPEC asks for both families.
eZUVO_SOCK_ERR zuvo_sock_gethostbyname(const std::string& name, eZUVO_SOCK_FAMILY family,
                                       std::vector<ip_address>& addresses);
// The host name of an address; ZUVO_SOCK_HOST_NOT_FOUND when it has none.
eZUVO_SOCK_ERR zuvo_sock_getnameinfo(const ip_address& address, std::string& name);

}  // namespace zarko
