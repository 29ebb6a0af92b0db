// A server for one session: the stack in its host role, and the broker that the stack lacks. One in
// a process, once.
//
//   test_server server{{.settings = {{"zarko.enable_aes_128_gcm", "0"}}}};
//   std::puts(server.target().c_str());
//   server.wait_for_end();
//
// What else a real server has (a desktop to encode, a sound to play) is added as a server_part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/components.h"
#include "mgmt/session_event.h"
#include "pri/disconnect_cause.h"

namespace zarko::testbed {

// Configuration keys by name, with their values as text.
using key_settings = std::map<std::string, std::string>;

// Every hook is optional. The first two run on the thread that makes the server, the others on a
// thread of the server's own, one at a time: they may wait for the stack, but should return.
class server_part {
 public:
  virtual ~server_part() = default;

  // The stack is not running yet.
  virtual void configure(key_settings& /*settings*/) {}

  // The stack is running and no client knows the target yet: the time to register callbacks with a
  // manager, and to edit zuvo_pri_ctxt_get(session_pri)->local_interop_ctxt.
  virtual void started() {}

  virtual void session_active() {}

  // Always the last call, and made even if no session came about. The stack has not been stopped.
  virtual void session_ended() {}
};

class udp_relay;

enum class tag_kind {
  session,         // binds the server's certificate to the session; a client refuses the legacy one
  legacy_session,  // the same without the overlay: the client makes a legacy connection
  plain,           // "pri0": needs `zarko.ssl_cert_type` 3, as no certificate is bound to it
};

struct server_options {
  std::string address = "127.0.0.1";
  tag_kind tag = tag_kind::session;
  // Over the configuration sources. Keys that are read before the network starts, such as the FIPS
  // mode, belong in the settings file.
  key_settings settings;
  std::vector<std::shared_ptr<server_part>> parts;
  // Carries the media both ways, if given, and outlives the server. The client is told the relay's
  // port as the server's, and the server sends to the relay's other port, not to the one that the
  // client offers: so neither end hears the other but through the relay, and neither can follow
  // the other past it.
  udp_relay* relay = nullptr;
};

struct session_end {
  uint32_t event;  // one of closing_session_events
  eZUVO_DISCONNECT_CAUSE cause;
};

// Any thread may call it.
class test_server {
 public:
  static constexpr std::chrono::milliseconds default_limit = std::chrono::seconds{30};

  // Returns when a client can connect. Throws std::runtime_error if the stack does not start.
  explicit test_server(server_options options);

  // Ends a session that is still live, and stops the stack.
  ~test_server();

  // "address:port;tag"
  const std::string& target() const { return target_; }
  uint16_t media_port() const;

  // These return when the parts have been told. The first gives false once the session has ended
  // without having been active.
  bool wait_for_active(std::chrono::milliseconds limit = default_limit);
  std::optional<session_end> wait_for_end(std::chrono::milliseconds limit = default_limit);

  void disconnect(
      eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_HOST_BROKER_MANUAL_ADMIN_DISCONNECT);

 private:
  // Shared with the session callback, which the stack keeps for ever.
  struct progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool active = false;
    std::optional<session_end> end;
    bool stopping = false;
    bool parts_know_active = false;
    bool parts_know_end = false;
  };

  void tell_parts();

  server_options options_;
  std::string target_;
  const std::shared_ptr<progress> progress_ = std::make_shared<progress>();
  std::thread parts_thread_;
};

}  // namespace zarko::testbed
