#include "tests/vchan/echo_session.h"

#include <sstream>

#include "testbed/session/config.h"

namespace zarko::test {
namespace vchan_session {

std::string echo_registry() {
  return "[Software\\Zentrivo\\VChan\\Plugins\\echo]\ndll = \"" +
         build_path("lib/zarko_vchan_echo.so").string() + "\"\n";
}

std::string ask(session& running, const std::string& question) {
  running.server().say(question);
  return running.server().hear().value_or("no answer");
}

}  // namespace vchan_session

PEER(echo_server) {
  using namespace vchan_session;
  write_registry(echo_registry());
  const auto server = start_server(args);
  while (const auto line = hear()) {
    std::istringstream words{*line};
    std::string verb;
    std::string name;
    words >> verb >> name;
    uint32_t state = 0;
    uint32_t handle = 0;
    uint32_t cap = 0;
    if (verb == "active?") {
      say(server->wait_for_active() ? "active" : "not active");
    } else if (verb == "end?") {
      const auto end = server->wait_for_end();
      say(end ? std::to_string(end->event) + " " + std::to_string(end->cause) : "not ended");
    } else if (verb == "state") {
      say(zarko_vchan_get_state_by_name(name.c_str(), &state, &handle, &cap) == 0
              ? std::to_string(state)
              : "none");
    } else if (verb == "close") {
      uint32_t type = 0;
      words >> type;
      ASSERT_EQ(zarko_vchan_get_state_by_name(name.c_str(), &state, &handle, &cap), 0);
      say(std::to_string(zarko_vchan_close(handle, type, 0x77)));
    } else if (verb == "probe") {
      // Opens a channel to the client, sends a line on it and answers with what comes back.
      ASSERT_TRUE(wait_until([] { return zarko_vchan_get_connect_state() == 1; }));
      ASSERT_EQ(zarko_vchan_open(name.c_str(), ZUVO_VCHAN_API_VERSION, prio_1, 0, nullptr, nullptr,
                                 &handle),
                0);
      ASSERT_TRUE(wait_until([&] {
        return zarko_vchan_get_state_by_name(name.c_str(), &state, &handle, &cap) == 0 &&
               state == ZUVO_VCHAN_CHAN_STATE_OPENED;
      }));
      const std::string hello = "hello from the server";
      ASSERT_EQ(zarko_vchan_send_dgram(handle, hello.data(), static_cast<uint32_t>(hello.size()),
                                       forever),
                0);
      char back[64] = {};
      uint32_t got = 0;
      say(zarko_vchan_recv_dgram(handle, back, sizeof back, &got, 30'000) == 0
              ? std::string(back, got)
              : "nothing");
    } else if (verb == "open") {
      say(std::to_string(zarko_vchan_open(name.c_str(), ZUVO_VCHAN_API_VERSION, prio_1, 0, nullptr,
                                          nullptr, &handle)));
    } else {
      ASSERT_EQ(verb, "disconnect");
      server->disconnect(static_cast<eZUVO_DISCONNECT_CAUSE>(std::stoul(name, {}, 0)));
    }
  }
}

namespace vchan_session {

session_setup echo_setup(testbed::key_settings server_settings) {
  return {.server = {.script = "echo_server", .settings = std::move(server_settings)}};
}

// Waits for the session's virtual channels, and opens one to the echo.
uint32_t open_echo(session& running, channel_probe& probe, const std::string& name,
                   uint32_t flags) {
  EXPECT_EQ(ask(running, "active?"), "active");
  EXPECT_TRUE(wait_until([] { return zarko_vchan_get_connect_state() == 1; }));
  uint32_t handle = 0;
  EXPECT_EQ(probe.open(name, flags, 0x1234, handle), 0);
  const auto opened = probe.wait_for(ZUVO_VCHAN_EVENT_OPENED);
  EXPECT_TRUE(opened);
  if (opened) {
    EXPECT_EQ(opened->data[0], 0x1234u);  // the echo answers with our capability word
  }
  return handle;
}

bytes receive_stream(uint32_t handle, size_t size) {
  bytes received(size);
  size_t filled = 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (filled < size && std::chrono::steady_clock::now() < deadline) {
    uint32_t got = 0;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(size - filled, 20'000));
    if (zarko_vchan_recv(handle, received.data() + filled, room, &got, 100) == 0) filled += got;
  }
  received.resize(filled);
  return received;
}

}  // namespace vchan_session
}  // namespace zarko::test
