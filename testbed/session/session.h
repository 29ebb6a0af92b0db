// A whole session: the client in this process, behind a host application, and the test server in a
// peer process. Tests may also look inside the client's stack, which is linked in.
//
//   PEER(beeping_server) {                                    // the server's side of a test
//     const auto server = test::start_server(args, {std::make_shared<my_part>()});
//     ASSERT_TRUE(server->wait_for_active());
//     while (const auto line = test::hear()) test::say(beep(*line));
//   }
//
//   TEST(beeps, arrive) {
//     test::session session{{.server = {.script = "beeping_server"}}};
//     ASSERT_TRUE(session.connect());
//     session.server().say("twice");
//     EXPECT_TRUE(session.host().wait_for(...));
//     EXPECT_TRUE(session.finish());
//   }
#pragma once

#include "pri/interop_ctxt.h"
#include "testbed/certs/certs.h"
#include "testbed/host/host.h"
#include "testbed/relay/udp_relay.h"
#include "testbed/server/server.h"
#include "testbed/session/process.h"

namespace zarko::test {

struct server_setup {
  // The name of a PEER that calls start_server. The default one answers the lines "active?" with
  // "active" or "not active" and "end?" with "EVENT CAUSE" in decimal, and obeys "disconnect
  // CAUSE".
  std::string script = "plain_server";
  testbed::key_settings settings;
  testbed::tag_kind tag = testbed::tag_kind::session;
  std::string address = "127.0.0.1";
  // Called with the server's ZARKO_ROOT before it starts, to put files there.
  std::function<void(const std::filesystem::path&)> prepare_root;
};

struct session_setup {
  server_setup server;
  testbed::key_settings client_settings;
  testbed::host_options host;  // its library is filled in
  // Puts a relay between the two for the media; it impairs nothing until relay() is told to.
  std::optional<uint32_t> relay_seed;
  bool legacy_material = false;  // gives both ends the same
};

class session {
 public:
  // Starts both ends. Throws std::runtime_error if one does not come up.
  explicit session(session_setup setup = {});

  // Has the host application connect, and returns. Each connect should come through here, for a
  // relay to carry the media both ways.
  void start_connect();

  // Whether the host application was told "connected".
  [[nodiscard]] ::testing::AssertionResult connect();

  // Disconnects, then ends the server's input: whether the host application was told of the end,
  // and the server's script ended without a failure.
  [[nodiscard]] ::testing::AssertionResult finish();

  // Kills the server, if it still runs, and starts another.
  void replace_server(const server_setup& setup = {});

  const std::string& target() const { return target_; }
  testbed::host_application& host() { return *host_; }
  process& server() { return *server_; }
  testbed::udp_relay& relay() { return relay_.value(); }

 private:
  std::optional<testbed::legacy_material> legacy_;
  std::optional<testbed::udp_relay> relay_;
  std::optional<process> server_;
  unsigned servers_started_ = 0;
  std::string target_;
  std::optional<testbed::host_application> host_;
};

// Switches on USB-redirection control in a capability record, which the client never offers itself.
void offer_usb(usb_capabilities& usb);

// The client's echo plug-in, and its sound in raw PCM files: a second of silence for the
// microphone. Before the session is made.
void prepare_client_registry();

// In a server's script: opens a channel to the client's echo, sends a datagram on it and gives what
// comes back, "hello from the server"; then closes it. The first two are its steps: the channel
// that the first opens, if it does, and what the client echoes on it.
std::string probe_the_echo();
std::optional<uint32_t> open_the_echo();
std::string echo_through(uint32_t handle);

// What a session may not leave behind.
struct holdings {
  unsigned descriptors;  // open in this process
  uint32_t sockets;      // through the library's socket layer, the relay's among them
  uint32_t small_free;
  uint32_t large_free;
  int64_t heap_bytes;

  bool same_but_heap(const holdings& other) const {
    return descriptors == other.descriptors && sockets == other.sockets &&
           small_free == other.small_free && large_free == other.large_free;
  }
};

std::ostream& operator<<(std::ostream& out, const holdings& held);
holdings now_held();

// In a server's script, before it says anything: starts the server as the test has set it up.
std::unique_ptr<testbed::test_server> start_server(
    const std::vector<std::string>& args,
    std::vector<std::shared_ptr<testbed::server_part>> parts = {});

}  // namespace zarko::test
