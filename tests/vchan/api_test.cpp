// The refusals of the exported calls, in the order in which each call checks: that the manager is
// initialised, the call's own arguments, that the session is open, the handle and what the call
// needs of the channel's state. Each refusal is pinned by its code and its log line.
#include <functional>
#include <map>
#include <optional>

#include "runtime/event_log.h"
#include "tests/vchan/echo_session.h"
#include "vchan/app.h"
#include "vchan/manager.h"

namespace zarko::test {
namespace {

using namespace vchan_session;

constexpr int32_t not_ready = ZUVO_ERR_NOT_READY;
constexpr int32_t bad = ZUVO_ERR_INVALID_PARAM;
constexpr int32_t null = ZUVO_ERR_NULL_POINTER;
constexpr int32_t gone = ZUVO_ERR_NOT_FOUND;
constexpr uint32_t error = ZUVO_EVENT_LEVEL_ERROR;
constexpr uint32_t detail = ZUVO_EVENT_LEVEL_DETAIL;

std::array<char, 4000> buffer{};
uint32_t out = 0;

int32_t ignore_connect(void*, uint32_t, eZUVO_VCHAN_CONNECT_EVENT, sZUVO_VCHAN_CONNECT_INFO*) {
  return 0;
}

constexpr std::optional<int32_t> changes_it = std::nullopt;

// A call that takes a handle, with arguments that it accepts, and what it gives on an open channel
// with nothing queued; none for a call that would change the channel.
struct chan_call {
  const char* name;
  std::function<int32_t(uint32_t handle)> call;
  std::optional<int32_t> idle;
};

const std::vector<chan_call> reliable_calls = {
    {"close", [](uint32_t h) { return zarko_vchan_close(h, CLOSE_NOW, 0); }, changes_it},
    {"send_dgram", [](uint32_t h) { return zarko_vchan_send_dgram(h, buffer.data(), 1, 0); },
     changes_it},
    {"send", [](uint32_t h) { return zarko_vchan_send(h, buffer.data(), 1, &out, 0); }, changes_it},
    {"recv_dgram", [](uint32_t h) { return zarko_vchan_recv_dgram(h, buffer.data(), 64, &out, 0); },
     ZUVO_ERR_NO_BUFFER},
    {"recv", [](uint32_t h) { return zarko_vchan_recv(h, buffer.data(), 64, &out, 0); },
     ZUVO_ERR_NO_BUFFER},
    {"get_num_rx_dgrams", [](uint32_t h) { return zarko_vchan_get_num_rx_dgrams(h, &out); }, 0},
    {"get_num_rx_bytes", [](uint32_t h) { return zarko_vchan_get_num_rx_bytes(h, &out); }, 0},
    {"get_info",
     [](uint32_t h) {
       return zarko_vchan_get_info(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
     },
     0},
    {"set_priority", [](uint32_t h) { return zarko_vchan_set_priority(h, 1); }, 0},
    {"get_uchan_handle", [](uint32_t h) { return zarko_vchan_get_uchan_handle(h, &out); }, 0},
};

const std::vector<chan_call> unreliable_calls = {
    {"get_max_udgram_size", [](uint32_t h) { return zarko_vchan_get_max_udgram_size(h, &out); }, 0},
    {"send_udgram", [](uint32_t h) { return zarko_vchan_send_udgram(h, buffer.data(), 1, 0); },
     changes_it},
    {"recv_udgram",
     [](uint32_t h) { return zarko_vchan_recv_udgram(h, buffer.data(), 64, &out, 0); },
     ZUVO_ERR_NO_BUFFER},
    {"get_num_rx_udgrams", [](uint32_t h) { return zarko_vchan_get_num_rx_udgrams(h, &out); }, 0},
    {"get_udgram_info",
     [](uint32_t h) { return zarko_vchan_get_udgram_info(h, nullptr, nullptr, nullptr); }, 0},
    {"set_uchan_priority", [](uint32_t h) { return zarko_vchan_set_uchan_priority(h, 0x100); }, 0},
};

// The calls without a channel that a session must be open for.
const std::vector<chan_call> session_calls = {
    {"open",
     [](uint32_t) {
       return zarko_vchan_open("pinned", ZUVO_VCHAN_API_VERSION, prio_1, 0, nullptr, nullptr, &out);
     },
     changes_it},
    {"open_reject", [](uint32_t) { return zarko_vchan_open_reject("pinned", 0); }, changes_it},
    {"get_state_by_name",
     [](uint32_t) {
       uint32_t state = 0;
       uint32_t cap = 0;
       return zarko_vchan_get_state_by_name("pinned", &state, &out, &cap);
     },
     changes_it},
    {"get_max_dgram_size", [](uint32_t) { return zarko_vchan_get_max_dgram_size(&out); },
     changes_it},
};

// A line of the virtual-channel manager as the log writes it, after its time.
std::string logged(uint32_t level, int32_t status, std::string_view text) {
  std::array<char, 64> head{};
  std::snprintf(head.data(), head.size(), "> LVL:%u RC:%4d %15s :", level, status, "MGMT_VCHAN");
  return head.data() + std::string{text} + "\r\n";
}

size_t times_in(const std::string& text, std::string_view line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// How many more times a line was logged than when it was last asked for.
class log_lines {
 public:
  size_t added(uint32_t level, int32_t status, std::string_view text) {
    const std::string line = logged(level, status, text);
    const size_t now = times_in(log_so_far(), line);
    size_t& before = seen_[line];
    const size_t more = now - before;
    before = now;
    return more;
  }

 private:
  std::map<std::string, size_t> seen_;
};

std::string rx_event_name(const char* channel, bool unreliable) {
  std::array<char, ZUVO_VCHAN_EVENT_NAME_SIZE> name{};
  EXPECT_EQ(unreliable ? zarko_vchan_get_uchan_rx_event_name(channel, name.data())
                       : zarko_vchan_get_rx_event_name(channel, name.data()),
            0);
  return name.data();
}

TEST(api, before_the_stack_starts_only_the_event_names_and_the_log_answer) {
  for (const auto* calls : {&reliable_calls, &unreliable_calls, &session_calls}) {
    for (const chan_call& tried : *calls) EXPECT_EQ(tried.call(1), not_ready) << tried.name;
  }
  EXPECT_EQ(zarko_vchan_register_connect_cback(nullptr, ignore_connect, nullptr, &out), not_ready);
  EXPECT_EQ(zarko_vchan_unregister_connect_cback(0), not_ready);
  EXPECT_EQ(zarko_vchan_get_connect_state(), 0);
  // Even arguments that would be refused later are not looked at.
  EXPECT_EQ(zarko_vchan_open(nullptr, 9, 0, 0, nullptr, nullptr, nullptr), not_ready);
  EXPECT_EQ(zarko_vchan_send_dgram(1, nullptr, 0, 0), not_ready);

  EXPECT_NE(rx_event_name("pinned", false), "");
  EXPECT_NE(rx_event_name("pinned", true), "");
  EXPECT_EQ(zarko_vchan_log_msg("tag", ZUVO_EVENT_LEVEL_INFO, 0, "text"), 0);
}

TEST(api, without_a_session_only_the_connect_callbacks_are_taken_and_arguments_come_first) {
  session running{echo_setup()};
  log_lines log;
  for (const auto* calls : {&reliable_calls, &unreliable_calls, &session_calls}) {
    for (const chan_call& tried : *calls) EXPECT_EQ(tried.call(1), not_ready) << tried.name;
  }
  EXPECT_EQ(log.added(detail, not_ready, "VChan app state is not open (api_open)!"), 1u);
  EXPECT_EQ(zarko_vchan_get_connect_state(), 0);
  ASSERT_EQ(zarko_vchan_register_connect_cback(nullptr, ignore_connect, nullptr, &out), 0);
  EXPECT_EQ(zarko_vchan_unregister_connect_cback(out), 0);
  EXPECT_EQ(zarko_vchan_register_connect_cback(nullptr, nullptr, nullptr, &out), null);
  EXPECT_EQ(log.added(error, null, "VChan connect callback/handle is NULL!"), 1u);

  // Each of these is refused for its arguments before the session is looked at.
  struct argument_case {
    std::function<int32_t()> call;
    int32_t status;
    std::string line;
  };
  const auto open = [](const char* name, uint32_t version, uint32_t flags) {
    return [=] { return zarko_vchan_open(name, version, flags, 0, nullptr, nullptr, &out); };
  };
  const std::vector<argument_case> cases = {
      {open(nullptr, 2, prio_1), null, "VChan name is NULL!"},
      {open("pinned", 3, prio_1), ZUVO_ERR_NOT_SUPPORTED, "VChan API version 3 not supported!"},
      {open("pinned", 2, 0x2001), bad, "VChan config value is invalid (0x2001)!"},
      {open("pinned", 2, 3), bad, "VChan priority is not valid (0x03)!"},
      {open("pinned", 2, prio_1 | ZUVO_VCHAN_OPEN_RX_EVENT), gone,
       "Failed to open because the expected RX_EVENT named event does not exist (" +
           rx_event_name("pinned", false) + ")!"},
      {open("pinned", 2, prio_1 | ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT), gone,
       "Failed to open because the expected UCHAN_RX_EVENT named event does not exist (" +
           rx_event_name("pinned", true) + ")!"},
      {[] { return zarko_vchan_open_reject(nullptr, 0); }, null, "VChan name is NULL!"},
      {[] { return zarko_vchan_send_dgram(1, buffer.data(), 3993, 0); }, bad,
       "Datagram is too large to tramsmit (3993 bytes)!"},
      {[] { return zarko_vchan_set_priority(1, 3); }, bad, "Chan priority is not valid (0x03)!"},
      {[] { return zarko_vchan_set_uchan_priority(ZUVO_VCHAN_UCHAN_FLAG | 1, 0x300); }, bad,
       "UChan priority is not valid (0x300)!"},
      {[] { return zarko_vchan_send_dgram(1, buffer.data(), 0, 0); }, bad, ""},
      {[] { return zarko_vchan_recv(1, nullptr, 1, &out, 0); }, null, ""},
  };
  for (const argument_case& tried : cases) {
    EXPECT_EQ(tried.call(), tried.status) << tried.line;
    if (!tried.line.empty()) {
      EXPECT_EQ(log.added(error, tried.status, tried.line), 1u) << tried.line;
    }
  }
  EXPECT_EQ(log.added(detail, not_ready, "VChan app state is not open (api_open)!"), 0u);
}

// A channel to the echo: its handle, and that of its unreliable part when it has one.
struct echo_chan {
  uint32_t handle = 0;
  uint32_t uchan = 0;
};

echo_chan open_pinned(session& running, const std::string& name, uint32_t flags) {
  echo_chan chan;
  chan.handle = open_echo(running, new_probe(), name, flags);
  if (flags & with_uchan) {
    EXPECT_EQ(zarko_vchan_get_uchan_handle(chan.handle, &chan.uchan), 0);
  }
  return chan;
}

TEST(api, in_a_session_bad_handles_closed_channels_and_sizes_are_refused_in_order) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  const echo_chan pinned = open_pinned(running, "pinned", prio_1 | with_uchan);
  const echo_chan plain = open_pinned(running, "plain", prio_1);
  log_lines log;

  // Handles of no slot, of an earlier owner of the slot and of the other kind.
  const uint32_t index = pinned.handle & 0xFF;
  for (const uint32_t handle :
       {(pinned.handle & ~0xFFu) | 24, pinned.handle + 0x100, pinned.uchan, uint32_t{0}}) {
    for (const chan_call& tried : reliable_calls) {
      // A close refuses a bad handle as not ready.
      const int32_t refused = tried.name == std::string_view{"close"} ? not_ready : bad;
      EXPECT_EQ(tried.call(handle), refused) << tried.name << " " << handle;
    }
  }
  for (const uint32_t handle : {pinned.uchan + 0x100, pinned.handle,
                                plain.handle | ZUVO_VCHAN_UCHAN_FLAG, ZUVO_VCHAN_UCHAN_FLAG | 24}) {
    for (const chan_call& tried : unreliable_calls) {
      EXPECT_EQ(tried.call(handle), bad) << tried.name << " " << handle;
    }
  }
  EXPECT_EQ(zarko_vchan_get_uchan_handle(plain.handle, &out), gone);
  // The nearest good handles.
  for (const auto& [calls, handle] :
       {std::pair{&reliable_calls, pinned.handle}, std::pair{&unreliable_calls, pinned.uchan}}) {
    for (const chan_call& tried : *calls) {
      if (tried.idle) {
        EXPECT_EQ(tried.call(handle), *tried.idle) << tried.name;
      }
    }
  }

  // A datagram above the negotiated size is refused after the handle, before the state.
  sZUVO_VCHAN_APP& app = *mgmt_vchan_app_of(0);
  const uint32_t negotiated = app.max_dgram_size;
  app.max_dgram_size = 1000;
  const std::string too_long = "Datagram size is large than the negotiated size (1001 bytes)!";
  EXPECT_EQ(zarko_vchan_send_dgram(pinned.handle + 0x100, buffer.data(), 1001, 0), bad);
  EXPECT_EQ(log.added(error, bad, too_long), 0u);
  EXPECT_EQ(zarko_vchan_send_dgram(pinned.handle, buffer.data(), 1001, 0), bad);
  EXPECT_EQ(log.added(error, bad, too_long), 1u);
  EXPECT_EQ(zarko_vchan_send_dgram(pinned.handle, buffer.data(), 1000, forever), 0);
  uint32_t largest = 0;
  ASSERT_EQ(zarko_vchan_get_max_udgram_size(pinned.uchan, &largest), 0);
  const std::string too_long_u =
      "Unreliable datagram is too large (size=" + std::to_string(largest + 1) +
      " max=" + std::to_string(largest) + " bytes)!";
  EXPECT_EQ(zarko_vchan_send_udgram(pinned.uchan + 0x100, buffer.data(), largest + 1, 0), bad);
  EXPECT_EQ(log.added(error, bad, too_long_u), 0u);
  EXPECT_EQ(zarko_vchan_send_udgram(pinned.uchan, buffer.data(), largest + 1, 0), bad);
  EXPECT_EQ(log.added(error, bad, too_long_u), 1u);
  EXPECT_EQ(zarko_vchan_send_udgram(pinned.uchan, buffer.data(), largest, 0), 0);

  // Closing gracefully while the echo waits to be read: no more sending, but reading and the
  // settings go on.
  ASSERT_TRUE(wait_until(
      [&] { return zarko_vchan_get_num_rx_dgrams(pinned.handle, &out) == 0 && out == 1; }));
  ASSERT_EQ(zarko_vchan_close(pinned.handle, CLOSE_GRACEFUL, 0), 0);
  ASSERT_TRUE(wait_until([&] { return ask(running, "state pinned") == "none"; }));
  uint32_t state = 0;
  ASSERT_EQ(zarko_vchan_get_info(pinned.handle, nullptr, nullptr, &state, nullptr, nullptr, nullptr,
                                 nullptr),
            0);
  ASSERT_EQ(state, ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  const std::string not_open = "Can NOT send because VChan is not open!";
  EXPECT_EQ(zarko_vchan_send_dgram(pinned.handle, buffer.data(), 1001, 0), bad);
  EXPECT_EQ(zarko_vchan_send_dgram(pinned.handle, buffer.data(), 1, 0), not_ready);
  EXPECT_EQ(zarko_vchan_send(pinned.handle, buffer.data(), 1, &out, 0), not_ready);
  EXPECT_EQ(log.added(detail, not_ready, not_open), 2u);
  EXPECT_EQ(zarko_vchan_set_priority(pinned.handle, 2), 0);
  EXPECT_EQ(zarko_vchan_set_uchan_priority(pinned.uchan, 0x200), 0);
  EXPECT_EQ(zarko_vchan_recv_dgram(pinned.handle, buffer.data(), 1000, &out, 0), 0);
  app.max_dgram_size = negotiated;

  // Once it has been read the channel is gone: only its counts are still given.
  ASSERT_TRUE(wait_until([&] {
    return zarko_vchan_get_info(pinned.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) == gone;
  }));
  struct closed_case {
    const char* name;
    int32_t status;
    std::string line;  // logged once, if any
  };
  const std::vector<closed_case> closed = {
      {"close", 0, ""},
      {"send_dgram", not_ready, not_open},
      {"send", not_ready, not_open},
      {"recv_dgram", not_ready, "Can NOT recv datagram because VChan is closed!"},
      {"recv", not_ready,
       "Can NOT recv because VChan is closed (chan=" + std::to_string(index) + ")!"},
      {"get_num_rx_dgrams", 0, ""},
      {"get_num_rx_bytes", 0, ""},
      {"get_info", gone, ""},
      {"set_priority", gone, ""},
      {"get_uchan_handle", gone, ""},
  };
  ASSERT_EQ(closed.size(), reliable_calls.size());
  for (size_t i = 0; i < closed.size(); ++i) {
    ASSERT_EQ(reliable_calls[i].name, std::string{closed[i].name});
    EXPECT_EQ(reliable_calls[i].call(pinned.handle), closed[i].status) << closed[i].name;
    if (!closed[i].line.empty()) {
      EXPECT_EQ(log.added(detail, not_ready, closed[i].line), 1u) << closed[i].name;
    }
  }
  // The slot no longer has an unreliable part.
  for (const chan_call& tried : unreliable_calls) {
    EXPECT_EQ(tried.call(pinned.uchan), bad) << tried.name;
  }
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
