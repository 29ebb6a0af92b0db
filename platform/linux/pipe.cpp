// A named pipe as a Unix socket that keeps message boundaries. Every wait also watches an eventfd,
// which is how `interrupt` ends it.
#include "platform/pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cerrno>

#include "platform/folders.h"
#include "platform/linux/unique_fd.h"

namespace zarko::platform {
namespace {

constexpr int max_waiting_clients = 5;
constexpr int forever = -1;

class socket_pipe final : public pipe_server {
 public:
  socket_pipe(std::string path, unique_fd listener, unique_fd interrupted)
      : path_{std::move(path)},
        listener_{std::move(listener)},
        interrupted_{std::move(interrupted)} {}

  ~socket_pipe() override { unlink(path_.c_str()); }

  bool wait_for_client() override {
    while (wait_readable(listener_, forever)) {
      client_ = unique_fd{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
      if (client_) return true;
      if (errno != ECONNABORTED && errno != EAGAIN && errno != EINTR) break;
    }
    return false;
  }

  std::optional<size_t> read(std::span<uint8_t> message,
                             std::chrono::milliseconds timeout) override {
    if (!wait_readable(client_, static_cast<int>(timeout.count()))) return std::nullopt;
    const ssize_t size = recv(client_.get(), message.data(), message.size(), MSG_TRUNC);
    if (size > 0 && static_cast<size_t>(size) <= message.size()) return size;
    if (size >= 0) errno = size == 0 ? EPIPE : EMSGSIZE;
    return std::nullopt;
  }

  bool write(std::span<const uint8_t> message) override {
    return send(client_.get(), message.data(), message.size(), MSG_NOSIGNAL) == std::ssize(message);
  }

  void disconnect() override { client_ = unique_fd{}; }

  void interrupt() override { eventfd_write(interrupted_.get(), 1); }

 private:
  bool wait_readable(const unique_fd& socket, int timeout_ms) const {
    std::array<pollfd, 2> watched{{{interrupted_.get(), POLLIN, 0}, {socket.get(), POLLIN, 0}}};
    const auto ready = TEMP_FAILURE_RETRY(poll(watched.data(), watched.size(), timeout_ms));
    if (ready > 0 && watched[0].revents == 0) return true;
    if (ready >= 0) errno = ready == 0 ? ETIMEDOUT : ECANCELED;
    return false;
  }

  const std::string path_;
  const unique_fd listener_;
  const unique_fd interrupted_;
  unique_fd client_;
};

// An earlier process with the same id may have left its socket behind.
void remove_stale_socket(const std::string& path) {
  struct stat facts {};
  if (lstat(path.c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode)) unlink(path.c_str());
}

}  // namespace

std::string pipe_path(std::string_view name) {
  return special_folder_path(special_folder::temporary).value().append(name);
}

std::unique_ptr<pipe_server> pipe_server::create(std::string_view name) {
  std::string path = pipe_path(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  path.copy(address.sun_path, path.size());
  remove_stale_socket(path);

  unique_fd listener{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  unique_fd interrupted{eventfd(0, EFD_CLOEXEC)};
  if (!listener || !interrupted ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), DEFFILEMODE) != 0 || listen(listener.get(), max_waiting_clients) != 0) {
    return nullptr;
  }
  return std::make_unique<socket_pipe>(std::move(path), std::move(listener),
                                       std::move(interrupted));
}

}  // namespace zarko::platform
