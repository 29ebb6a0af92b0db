// The socket layer over POSIX sockets. This is the only file of the transport that sees them.
#include "transport/socket/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

std::atomic<uint32_t> socket_count{0};

struct error_mapping {
  int native;
  eZUVO_SOCK_ERR status;
};

constexpr error_mapping error_mappings[] = {
    {0, ZUVO_SOCK_OK},
    {EWOULDBLOCK, ZUVO_SOCK_EWOULDBLOCK},
    {EINTR, ZUVO_SOCK_EINTR},
    {EACCES, ZUVO_SOCK_EACCES},
    {EPERM, ZUVO_SOCK_EACCES},
    {EFAULT, ZUVO_SOCK_EFAULT},
    {EINVAL, ZUVO_SOCK_EINVAL},
    {EMFILE, ZUVO_SOCK_EMFILE},
    {ENFILE, ZUVO_SOCK_EMFILE},
    {ENOMEM, ZUVO_SOCK_NOT_ENOUGH_MEMORY},
    {EINPROGRESS, ZUVO_SOCK_EINPROGRESS},
    {EALREADY, ZUVO_SOCK_EALREADY},
    {EBADF, ZUVO_SOCK_ENOTSOCK},
    {ENOTSOCK, ZUVO_SOCK_ENOTSOCK},
    {EDESTADDRREQ, ZUVO_SOCK_EDESTADDRREQ},
    {EMSGSIZE, ZUVO_SOCK_EMSGSIZE},
    {EPROTOTYPE, ZUVO_SOCK_EPROTOTYPE},
    {ENOPROTOOPT, ZUVO_SOCK_ENOPROTOOPT},
    {EPROTONOSUPPORT, ZUVO_SOCK_EPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, ZUVO_SOCK_ESOCKTNOSUPPORT},
    {EOPNOTSUPP, ZUVO_SOCK_EOPNOTSUPP},
    {EPFNOSUPPORT, ZUVO_SOCK_EPFNOSUPPORT},
    {EAFNOSUPPORT, ZUVO_SOCK_EAFNOSUPPORT},
    {EADDRINUSE, ZUVO_SOCK_EADDRINUSE},
    {EADDRNOTAVAIL, ZUVO_SOCK_EADDRNOTAVAIL},
    {ENETDOWN, ZUVO_SOCK_ENETDOWN},
    {ENETUNREACH, ZUVO_SOCK_ENETUNREACH},
    {ENETRESET, ZUVO_SOCK_ENETRESET},
    {ECONNABORTED, ZUVO_SOCK_ECONNABORTED},
    {ECONNRESET, ZUVO_SOCK_ECONNRESET},
    {EPIPE, ZUVO_SOCK_ESHUTDOWN},
    {ESHUTDOWN, ZUVO_SOCK_ESHUTDOWN},
    {ENOBUFS, ZUVO_SOCK_ENOBUFS},
    {EISCONN, ZUVO_SOCK_EISCONN},
    {ENOTCONN, ZUVO_SOCK_ENOTCONN},
    {ETIMEDOUT, ZUVO_SOCK_ETIMEDOUT},
    {ECONNREFUSED, ZUVO_SOCK_ECONNREFUSED},
    {EHOSTDOWN, ZUVO_SOCK_EHOSTDOWN},
    {EHOSTUNREACH, ZUVO_SOCK_EHOSTUNREACH},
};

eZUVO_SOCK_ERR from_errno(int native) {
  for (const error_mapping& row : error_mappings) {
    if (row.native == native) return row.status;
  }
  return ZUVO_SOCK_SYSNOTREADY;
}

eZUVO_SOCK_ERR from_resolver(int native) {
  switch (native) {
    case EAI_NONAME: return ZUVO_SOCK_HOST_NOT_FOUND;
    case EAI_AGAIN: return ZUVO_SOCK_TRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return ZUVO_SOCK_NO_DATA;
    default: return ZUVO_SOCK_NO_RECOVERY;
  }
}

eZUVO_SOCK_ERR status_of(ssize_t result) { return result < 0 ? from_errno(errno) : ZUVO_SOCK_OK; }

// The host application's signals may land on any of our threads.
template <typename Call>
auto despite_signals(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

eZUVO_SOCK_ERR transferred(ssize_t result, size_t& count) {
  if (result >= 0) count = static_cast<size_t>(result);
  return status_of(result);
}

int native_family(eZUVO_SOCK_FAMILY family) {
  return family == ZUVO_AF_INET ? AF_INET : family == ZUVO_AF_INET6 ? AF_INET6 : AF_UNSPEC;
}

int native_flags(socket_flags flags) { return flags == socket_flags::dont_wait ? MSG_DONTWAIT : 0; }

struct native_address {
  union {
    sockaddr_in6 ipv6{};
    sockaddr_in ipv4;
    sockaddr any;
  };
  socklen_t length = sizeof ipv6;
};

native_address to_native(const socket_address& address) {
  native_address native;
  if (address.ip.family == ZUVO_AF_INET) {
    native.ipv4 = {.sin_family = AF_INET, .sin_port = htons(address.port)};
    std::memcpy(&native.ipv4.sin_addr, address.ip.bytes.data(), sizeof(in_addr));
    native.length = sizeof native.ipv4;
  } else if (address.ip.family == ZUVO_AF_INET6) {
    native.ipv6.sin6_family = AF_INET6;
    native.ipv6.sin6_port = htons(address.port);
    native.ipv6.sin6_scope_id = address.scope_id;
    std::memcpy(&native.ipv6.sin6_addr, address.ip.bytes.data(), sizeof(in6_addr));
  }
  return native;
}

socket_address from_native(const native_address& native) {
  socket_address address;
  if (native.any.sa_family == AF_INET) {
    address = {{ZUVO_AF_INET}, ntohs(native.ipv4.sin_port)};
    std::memcpy(address.ip.bytes.data(), &native.ipv4.sin_addr, sizeof(in_addr));
  } else if (native.any.sa_family == AF_INET6) {
    address = {{ZUVO_AF_INET6}, ntohs(native.ipv6.sin6_port), native.ipv6.sin6_scope_id};
    std::memcpy(address.ip.bytes.data(), &native.ipv6.sin6_addr, sizeof(in6_addr));
  }
  return address;
}

eZUVO_SOCK_ERR count_new_socket(const char* function, int result, socket_handle& socket) {
  socket = result < 0 ? invalid_socket : result;
  if (result < 0) return from_errno(errno);
  const uint32_t open = ++socket_count;
  ZUVO_LOG_INFO(COMMON, "SOCKET_TRACE: %s() added socket %d - currently %d sockets.", function,
                socket, open);
  return ZUVO_SOCK_OK;
}

struct native_option {
  int level;
  int name;
  bool inverted = false;  // the platform's switch says the opposite of ours
};

native_option to_native(socket_option option) {
  switch (option) {
    case socket_option::receive_buffer: return {SOL_SOCKET, SO_RCVBUF};
    case socket_option::send_buffer: return {SOL_SOCKET, SO_SNDBUF};
    case socket_option::tcp_no_delay: return {IPPROTO_TCP, TCP_NODELAY};
    case socket_option::dont_linger: return {SOL_SOCKET, SO_LINGER, true};
    case socket_option::exclusive_address: return {SOL_SOCKET, SO_REUSEADDR, true};
    case socket_option::ipv6_only: return {IPPROTO_IPV6, IPV6_V6ONLY};
    case socket_option::time_to_live: return {IPPROTO_IP, IP_TTL};
  }
  ZUVO_FATAL();
}

// Every option's value is an int, but for SO_LINGER, whose switch is followed by a time.
struct option_value {
  int value = 0;
  int linger_seconds = 0;
};

socklen_t value_size(socket_option option) {
  return option == socket_option::dont_linger ? sizeof(option_value) : sizeof(int);
}

// poll with one deadline, however often a signal interrupts it.
int poll_for(std::span<pollfd> polled, uint32_t timeout_ms) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds{timeout_ms};
  return despite_signals([&] {
    if (timeout_ms == ZUVO_RTOS_WAIT_FOREVER) return poll(polled.data(), polled.size(), -1);
    const int64_t left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    return poll(polled.data(), polled.size(),
                static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
  });
}

}  // namespace

socket_waker::socket_waker() : handle_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)} {
  ZUVO_ASSERT(handle_ != invalid_socket);
}

socket_waker::~socket_waker() { close(handle_); }

void socket_waker::wake() { eventfd_write(handle_, 1); }

void socket_waker::clear() {
  eventfd_t wakes = 0;
  eventfd_read(handle_, &wakes);
}

// ---- Opening and closing

eZUVO_SOCK_ERR zuvo_sock_socket(eZUVO_SOCK_FAMILY family, socket_type type, socket_handle& socket) {
  const int kind = type == socket_type::udp   ? SOCK_DGRAM
                   : type == socket_type::tcp ? SOCK_STREAM
                                              : SOCK_RAW;
  const int protocol = type == socket_type::raw_icmp ? IPPROTO_ICMP : 0;
  return count_new_socket(__func__, ::socket(native_family(family), kind | SOCK_CLOEXEC, protocol),
                          socket);
}

eZUVO_SOCK_ERR zuvo_sock_accept(socket_handle listener, socket_handle& socket,
                                socket_address* peer) {
  native_address from;
  const int result =
      despite_signals([&] { return accept4(listener, &from.any, &from.length, SOCK_CLOEXEC); });
  if (result >= 0 && peer) *peer = from_native(from);
  return count_new_socket(__func__, result, socket);
}

eZUVO_SOCK_ERR zuvo_sock_bind(socket_handle socket, const socket_address& local) {
  const native_address native = to_native(local);
  return status_of(bind(socket, &native.any, native.length));
}

eZUVO_SOCK_ERR zuvo_sock_listen(socket_handle socket, int backlog) {
  return status_of(listen(socket, backlog));
}

eZUVO_SOCK_ERR zuvo_sock_connect(socket_handle socket, const socket_address& peer) {
  const native_address native = to_native(peer);
  return status_of(despite_signals([&] { return connect(socket, &native.any, native.length); }));
}

eZUVO_SOCK_ERR zuvo_sock_pending_error(socket_handle socket) {
  int error = 0;
  socklen_t size = sizeof error;
  return from_errno(getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) < 0 ? errno : error);
}

eZUVO_SOCK_ERR zuvo_sock_connect(socket_handle socket, const socket_address& peer,
                                 uint32_t timeout_ms, const socket_waker* waker) {
  const int mode = fcntl(socket, F_GETFL);
  if (mode < 0 || fcntl(socket, F_SETFL, mode | O_NONBLOCK) < 0) return from_errno(errno);
  eZUVO_SOCK_ERR status = zuvo_sock_connect(socket, peer);
  if (status == ZUVO_SOCK_EINPROGRESS) {
    status = zuvo_sock_select(socket, ZUVO_SOCK_EVENT_WRITE, timeout_ms, waker);
    if (status == ZUVO_SOCK_OK) status = zuvo_sock_pending_error(socket);
  }
  fcntl(socket, F_SETFL, mode);
  return status;
}

eZUVO_SOCK_ERR zuvo_sock_shutdown(socket_handle socket) {
  // Without a connection there is nothing to end, which is no failure.
  const eZUVO_SOCK_ERR status = status_of(shutdown(socket, SHUT_RDWR));
  return status == ZUVO_SOCK_ENOTCONN ? ZUVO_SOCK_OK : status;
}

eZUVO_SOCK_ERR zuvo_sock_socket_close(socket_handle socket) {
  if (socket == invalid_socket) {
    ZUVO_LOG_INFO(COMMON,
                  "SOCKET_TRACE: %s() called with invalid socket, ignoring - currently %d sockets.",
                  __func__, socket_count.load());
    return ZUVO_SOCK_OK;
  }
  const eZUVO_SOCK_ERR status = status_of(close(socket));
  if (status == ZUVO_SOCK_ENOTSOCK) {
    ZUVO_LOG_INFO(COMMON,
                  "zuvo_sock_socket_close() failed - %s (code %d); treating socket as closed.",
                  zuvo_sock_error_string(status), status);
    return ZUVO_SOCK_OK;
  }
  // An interrupted close has still released the descriptor.
  if (status != ZUVO_SOCK_OK && status != ZUVO_SOCK_EINTR) return status;
  const uint32_t open = --socket_count;
  ZUVO_LOG_INFO(COMMON, "SOCKET_TRACE: %s() closed socket %d - currently %d sockets.", __func__,
                socket, open);
  return ZUVO_SOCK_OK;
}

uint32_t open_socket_count() { return socket_count; }

// ---- Options

eZUVO_SOCK_ERR zuvo_sock_ioctl(socket_handle socket, bool non_blocking) {
  const int mode = fcntl(socket, F_GETFL);
  if (mode < 0) return from_errno(errno);
  return status_of(fcntl(socket, F_SETFL, non_blocking ? mode | O_NONBLOCK : mode & ~O_NONBLOCK));
}

eZUVO_SOCK_ERR zuvo_sock_wsaioctl(socket_handle socket, socket_control control, bool on) {
  const int value = on;
  switch (control) {
    case socket_control::report_port_unreachable:
      return status_of(setsockopt(socket, IPPROTO_IP, IP_RECVERR, &value, sizeof value));
  }
  return ZUVO_SOCK_EINVAL;
}

eZUVO_SOCK_ERR zuvo_sock_setsockopt(socket_handle socket, socket_option option, int value) {
  const native_option native = to_native(option);
  const option_value set{native.inverted ? !value : value};
  return status_of(setsockopt(socket, native.level, native.name, &set, value_size(option)));
}

eZUVO_SOCK_ERR zuvo_sock_getsockopt(socket_handle socket, socket_option option, int& value) {
  const native_option native = to_native(option);
  option_value got;
  socklen_t size = value_size(option);
  if (getsockopt(socket, native.level, native.name, &got, &size) < 0) return from_errno(errno);
  value = native.inverted ? !got.value : got.value;
  // Linux doubles a buffer size for its own bookkeeping, and reports the doubled figure.
  if (option == socket_option::receive_buffer || option == socket_option::send_buffer) value /= 2;
  return ZUVO_SOCK_OK;
}

// ---- Transfer

eZUVO_SOCK_ERR zuvo_sock_recv(socket_handle socket, std::span<uint8_t> buffer, size_t& count,
                              socket_flags flags) {
  socket_address ignored;
  return zuvo_sock_recvfrom(socket, buffer, count, ignored, flags);
}

eZUVO_SOCK_ERR zuvo_sock_recvfrom(socket_handle socket, std::span<uint8_t> buffer, size_t& count,
                                  socket_address& source, socket_flags flags) {
  native_address from;
  iovec data{buffer.data(), buffer.size()};
  msghdr message{
      .msg_name = &from.any, .msg_namelen = from.length, .msg_iov = &data, .msg_iovlen = 1};
  const ssize_t result =
      despite_signals([&] { return recvmsg(socket, &message, native_flags(flags)); });
  if (result < 0) return from_errno(errno);
  if (message.msg_flags & MSG_TRUNC) return ZUVO_SOCK_EMSGSIZE;
  source = from_native(from);
  return transferred(result, count);
}

eZUVO_SOCK_ERR zuvo_sock_send(socket_handle socket, std::span<const uint8_t> data, size_t& count,
                              socket_flags flags) {
  const auto call = [&] {
    return send(socket, data.data(), data.size(), native_flags(flags) | MSG_NOSIGNAL);
  };
  return transferred(despite_signals(call), count);
}

eZUVO_SOCK_ERR zuvo_sock_sendto(socket_handle socket, std::span<const uint8_t> data, size_t& count,
                                const socket_address& destination) {
  const native_address to = to_native(destination);
  const auto call = [&] {
    return sendto(socket, data.data(), data.size(), MSG_NOSIGNAL, &to.any, to.length);
  };
  return transferred(despite_signals(call), count);
}

// ---- Waiting

eZUVO_SOCK_ERR zuvo_sock_select(std::span<socket_watch> watches, uint32_t timeout_ms,
                                const socket_waker* waker) {
  if (watches.size() > max_socket_watches) return ZUVO_SOCK_EINVAL;
  std::array<pollfd, 1 + max_socket_watches> polled;
  polled[0] = {waker ? waker->handle() : invalid_socket, POLLIN, 0};
  for (size_t i = 0; i < watches.size(); ++i) {
    const uint32_t events = watches[i].events;
    const int wanted = (events & ZUVO_SOCK_EVENT_READ ? POLLIN : 0) |
                       (events & ZUVO_SOCK_EVENT_WRITE ? POLLOUT : 0);
    polled[1 + i] = {wanted ? watches[i].socket : invalid_socket, static_cast<short>(wanted), 0};
    watches[i].ready = 0;
  }

  const int result = poll_for(std::span{polled}.first(1 + watches.size()), timeout_ms);
  if (result < 0) return from_errno(errno);
  if (result == 0) return ZUVO_SOCK_ETIMEDOUT;
  if (polled[0].revents) return ZUVO_SOCK_EINTR;

  for (size_t i = 0; i < watches.size(); ++i) {
    const int found = polled[1 + i].revents;
    if (found & POLLNVAL) return ZUVO_SOCK_ENOTSOCK;
    uint32_t ready = 0;
    if (found & (POLLIN | POLLERR | POLLHUP)) ready |= ZUVO_SOCK_EVENT_READ;
    if (found & (POLLOUT | POLLERR | POLLHUP)) ready |= ZUVO_SOCK_EVENT_WRITE;
    watches[i].ready = ready & watches[i].events;
  }
  return ZUVO_SOCK_OK;
}

eZUVO_SOCK_ERR zuvo_sock_select(socket_handle socket, uint32_t events, uint32_t timeout_ms,
                                const socket_waker* waker) {
  socket_watch watch{socket, events};
  return zuvo_sock_select({&watch, 1}, timeout_ms, waker);
}

// ---- Names

eZUVO_SOCK_ERR zuvo_sock_get_sock_local_str(socket_handle socket, std::string& address,
                                            uint16_t& port) {
  native_address native;
  if (getsockname(socket, &native.any, &native.length) < 0) return from_errno(errno);
  const socket_address local = from_native(native);
  address = to_string(local.ip);
  port = local.port;
  return ZUVO_SOCK_OK;
}

eZUVO_SOCK_ERR zuvo_sock_gethostbyname(const std::string& name, eZUVO_SOCK_FAMILY family,
                                       std::vector<ip_address>& addresses) {
  // Naming a socket type keeps each address from being listed once for every type.
  const addrinfo hints{.ai_family = native_family(family), .ai_socktype = SOCK_STREAM};
  addrinfo* list = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &hints, &list)) {
    return from_resolver(error);
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner{list, freeaddrinfo};

  addresses.clear();
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    native_address native;
    std::memcpy(&native.ipv6, entry->ai_addr, std::min(entry->ai_addrlen, native.length));
    const ip_address address = from_native(native).ip;
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
  }
  return ZUVO_SOCK_OK;
}

eZUVO_SOCK_ERR zuvo_sock_getnameinfo(const ip_address& address, std::string& name) {
  const native_address native = to_native(socket_address{address});
  char host[NI_MAXHOST];
  if (const int error =
          getnameinfo(&native.any, native.length, host, sizeof host, nullptr, 0, NI_NAMEREQD)) {
    return from_resolver(error);
  }
  name = host;
  return ZUVO_SOCK_OK;
}

}  // namespace zarko
