// The serving end of a named pipe: other processes of this machine connect, one at a time, and
// exchange whole messages. Any local user may connect.
//
// One thread serves; `interrupt` may come from any other.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarko::platform {

// Where clients find the pipe. On Linux that is a Unix socket of type SOCK_SEQPACKET in the
// temporary folder.
std::string pipe_path(std::string_view name);

// A call that fails leaves the reason in `last_error`.
class pipe_server {
 public:
  // Null when the pipe cannot be made. It is removed with the object.
  static std::unique_ptr<pipe_server> create(std::string_view name);

  virtual ~pipe_server() = default;

  // Blocks until a client has connected.
  virtual bool wait_for_client() = 0;

  // The size of the client's next message. None when it has left, stays silent or sends more than
  // fits.
  virtual std::optional<size_t> read(std::span<uint8_t> message,
                                     std::chrono::milliseconds timeout) = 0;

  // Never blocks. The client can read the message even after it is disconnected.
  virtual bool write(std::span<const uint8_t> message) = 0;

  virtual void disconnect() = 0;

  // Makes the present wait and every later one fail.
  virtual void interrupt() = 0;
};

}  // namespace zarko::platform
