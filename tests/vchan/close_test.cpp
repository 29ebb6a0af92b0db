// Closing channels, refusing them, the stream remainder and the named events, in whole sessions
// with the echo plug-in at the server.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_event.h"
#include "tests/vchan/echo_session.h"

namespace zarko::test {
namespace {

using namespace vchan_session;
using data_words = std::array<uint32_t, 2>;

uint32_t state_of(uint32_t handle) {
  uint32_t state = 0;
  zarko_vchan_get_info(handle, nullptr, nullptr, &state, nullptr, nullptr, nullptr, nullptr);
  return state;
}

uint32_t get_num(uint32_t handle) {
  uint32_t waiting = 0;
  zarko_vchan_get_num_rx_dgrams(handle, &waiting);
  return waiting;
}

void send_and_wait_for_echoes(uint32_t handle, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const bytes dgram = random_bytes(500, i);
    ASSERT_EQ(zarko_vchan_send_dgram(handle, dgram.data(), 500, forever), 0);
  }
  ASSERT_TRUE(wait_until([&] { return get_num(handle) == count; }));
}

void read_all(uint32_t handle, uint32_t count) {
  bytes buffer(500);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t got = 0;
    ASSERT_EQ(zarko_vchan_recv_dgram(handle, buffer.data(), 500, &got, 0), 0);
    EXPECT_TRUE(buffer == random_bytes(500, i));
  }
}

bool server_says(session& running, const std::string& question, const std::string& answer) {
  return wait_until([&] { return ask(running, question) == answer; });
}

// A graceful close from here: the echo closes too, and ours ends once its data has been read.
void close_gracefully_after_reading(session& running, const std::string& name) {
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, name);
  send_and_wait_for_echoes(handle, 5);
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_GRACEFUL, 0x99), 0);
  EXPECT_EQ(zarko_vchan_close(handle, CLOSE_GRACEFUL, 0x99), 0);  // only logs
  EXPECT_TRUE(server_says(running, "state " + name, "none"));
  EXPECT_EQ(state_of(handle), ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  EXPECT_FALSE(probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED, 0ms));
  EXPECT_EQ(zarko_vchan_send_dgram(handle, "x", 1, 0), ZUVO_ERR_NOT_READY);
  read_all(handle, 5);
  const auto closed = probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->data, (data_words{0, 0x99}));
}

TEST(close, graceful_from_the_client_waits_for_the_reader_and_closes_end_in_a_second_session) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  close_gracefully_after_reading(running, "graceful");
  close_gracefully_after_reading(running, "graceful");
  EXPECT_TRUE(running.finish());

  running.replace_server({.script = "echo_server"});
  ASSERT_TRUE(running.connect());
  close_gracefully_after_reading(running, "graceful");
  // And the other closes still end in the second session.
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "graceful");
  running.server().say("close graceful 0");
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_GRACEFUL, 0x99), 0);
  EXPECT_EQ(running.server().hear(), "0");
  EXPECT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED));
  channel_probe& immediate = new_probe();
  const uint32_t now = open_echo(running, immediate, "now");
  ASSERT_EQ(zarko_vchan_close(now, CLOSE_NOW, 0), 0);
  EXPECT_TRUE(immediate.wait_for(ZUVO_VCHAN_EVENT_CLOSED, 0ms));
  EXPECT_TRUE(server_says(running, "state now", "none"));
  EXPECT_TRUE(running.finish());
}

TEST(close, graceful_from_the_server_asks_the_client_first) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "theirs");
  send_and_wait_for_echoes(handle, 3);
  EXPECT_EQ(ask(running, "close theirs 0"), "0");
  const auto pending = probe.wait_for(ZUVO_VCHAN_EVENT_CLOSE_PENDING);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->data, (data_words{1, 0x77}));
  read_all(handle, 3);
  const auto closed = probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->data, (data_words{1, 0x77}));
  EXPECT_TRUE(server_says(running, "state theirs", "none"));
  EXPECT_TRUE(running.finish());
}

TEST(close, crossing_graceful_closes_end_both_and_keep_the_data_readable) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "crossing");
  send_and_wait_for_echoes(handle, 4);
  running.server().say("close crossing 0");
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_GRACEFUL, 0x99), 0);
  EXPECT_EQ(running.server().hear(), "0");
  // Whichever request came first, this end holds its unread data and ends only once it is read;
  // the server ends before that when the requests crossed, or just after it when ours was late.
  EXPECT_FALSE(probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED, 0ms));
  read_all(handle, 4);
  EXPECT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED));
  EXPECT_TRUE(server_says(running, "state crossing", "none"));
  EXPECT_TRUE(running.finish());
}

TEST(close, a_graceful_close_before_the_answer_waits_for_it) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  ASSERT_EQ(ask(running, "active?"), "active");
  ASSERT_TRUE(wait_until([] { return zarko_vchan_get_connect_state() == 1; }));
  // The echo lets a server's request for this name wait.
  channel_probe& probe = new_probe();
  uint32_t handle = 0;
  ASSERT_EQ(probe.open("decline_late", prio_1, 0, handle), 0);
  EXPECT_TRUE(server_says(running, "state decline_late", "1"));
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_GRACEFUL, 0x42), 0);
  EXPECT_EQ(ask(running, "open decline_late"), "0");
  EXPECT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED));
  EXPECT_TRUE(server_says(running, "state decline_late", "none"));
  EXPECT_TRUE(running.finish());
}

TEST(close, immediate_closes_from_either_end_drop_the_data_at_once) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  uint32_t handle = open_echo(running, probe, "now");
  send_and_wait_for_echoes(handle, 3);
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_NOW, 0x13), 0);
  const auto closed = probe.wait_for(ZUVO_VCHAN_EVENT_CLOSED, 0ms);  // before the call returned
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->data, (data_words{0, 0x13}));
  EXPECT_EQ(zarko_vchan_recv_dgram(handle, bytes(500).data(), 500, nullptr, 0),
            ZUVO_ERR_NULL_POINTER);
  uint32_t got = 0;
  EXPECT_EQ(zarko_vchan_recv_dgram(handle, bytes(500).data(), 500, &got, 0), ZUVO_ERR_NOT_READY);
  EXPECT_TRUE(server_says(running, "state now", "none"));

  channel_probe& again = new_probe();
  handle = open_echo(running, again, "now");
  EXPECT_EQ(ask(running, "close now 1"), "0");
  const auto by_peer = again.wait_for(ZUVO_VCHAN_EVENT_CLOSED);
  ASSERT_TRUE(by_peer);
  EXPECT_EQ(by_peer->data, (data_words{1, 0x77}));
  EXPECT_FALSE(again.wait_for(ZUVO_VCHAN_EVENT_CLOSE_PENDING, 0ms));
  EXPECT_EQ(zarko_vchan_recv_dgram(handle, bytes(500).data(), 500, &got, 0), ZUVO_ERR_NOT_READY);
  EXPECT_TRUE(running.finish());
}

TEST(refusal, each_reject_type_reaches_the_opener_and_name_lists_hold_at_both_ends) {
  const std::string longest(31, 'q');
  session_setup setup = echo_setup({{"zarko.vchan_unauth_list", "banned|other"}});
  setup.client_settings = {{"zarko.vchan_unauth_list", longest}};
  session running{setup};
  ASSERT_TRUE(running.connect());
  ASSERT_EQ(ask(running, "active?"), "active");
  ASSERT_TRUE(wait_until([] { return zarko_vchan_get_connect_state() == 1; }));

  struct refusal_case {
    const char* name;
    data_words data;
  };
  for (const refusal_case& tried :
       {refusal_case{"refuse_me", {ZUVO_VCHAN_REJECT_BY_APP, refuse_reason}},
        refusal_case{"banned", {ZUVO_VCHAN_REJECT_UNAUTHORIZED, 0}}}) {
    channel_probe& probe = new_probe();
    uint32_t handle = 0;
    ASSERT_EQ(probe.open(tried.name, prio_1, 0, handle), 0);
    const auto rejected = probe.wait_for(ZUVO_VCHAN_EVENT_OPEN_REJECTED);
    ASSERT_TRUE(rejected) << tried.name;
    EXPECT_EQ(rejected->data, tried.data) << tried.name;
    uint32_t state = 0;
    uint32_t cap = 0;
    EXPECT_EQ(zarko_vchan_get_state_by_name(tried.name, &state, &handle, &cap), ZUVO_ERR_NOT_FOUND);
  }
  // Nobody here takes the echo's own channel: it is refused as not accepted, and forgotten there.
  EXPECT_TRUE(server_says(running, "state echo_first", "none"));

  // The deny list here: a longer name is cut before it is looked up.
  channel_probe& probe = new_probe();
  uint32_t handle = 0;
  EXPECT_EQ(probe.open(longest + "tail", prio_1, 0, handle), ZUVO_ERR_NOT_AUTHORIZED);
  EXPECT_EQ(probe.open(longest.substr(1), prio_1, 0, handle), 0);
  EXPECT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_OPENED));
  EXPECT_TRUE(running.finish());
}

TEST(stream, a_short_read_keeps_the_remainder_and_a_datagram_read_drops_it) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "remainder");
  const bytes hundred = random_bytes(100, 5);
  ASSERT_EQ(zarko_vchan_send_dgram(handle, hundred.data(), 100, forever), 0);
  bytes ten(10);
  uint32_t got = 0;
  ASSERT_EQ(zarko_vchan_recv(handle, ten.data(), 10, &got, 30'000), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_TRUE(ten == bytes(hundred.begin(), hundred.begin() + 10));
  uint32_t waiting = 0;
  EXPECT_EQ(zarko_vchan_get_num_rx_bytes(handle, &waiting), 0);
  EXPECT_EQ(waiting, 90u);
  EXPECT_EQ(zarko_vchan_get_num_rx_dgrams(handle, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(zarko_vchan_recv_dgram(handle, ten.data(), 10, &got, 0), ZUVO_ERR_NO_BUFFER);
  const auto lost = probe.wait_for(ZUVO_VCHAN_EVENT_RX_DATA_LOST, 0ms);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->data[0], 90u);

  // A stream is cut into datagrams of the largest size; the echo keeps their bounds.
  const bytes stream = random_bytes(10'000, 6);
  uint32_t sent = 0;
  ASSERT_EQ(zarko_vchan_send(handle, stream.data(), 10'000, &sent, forever), 0);
  EXPECT_EQ(sent, 10'000u);
  bytes buffer(3992);
  for (const uint32_t size : {3992u, 3992u, 2016u}) {
    ASSERT_EQ(zarko_vchan_recv_dgram(handle, buffer.data(), 3992, &got, 30'000), 0);
    EXPECT_EQ(got, size);
  }
  // A datagram larger than the buffer is dropped.
  ASSERT_EQ(zarko_vchan_send_dgram(handle, hundred.data(), 100, forever), 0);
  EXPECT_TRUE(wait_until([&] { return get_num(handle) == 1; }));
  EXPECT_EQ(zarko_vchan_recv_dgram(handle, ten.data(), 10, &got, 0), ZUVO_ERR_NO_MEMORY);
  EXPECT_EQ(get_num(handle), 0u);
  EXPECT_TRUE(running.finish());
}

TEST(named_event, is_set_exactly_while_data_waits) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  ASSERT_EQ(ask(running, "active?"), "active");
  ASSERT_TRUE(wait_until([] { return zarko_vchan_get_connect_state() == 1; }));
  channel_probe& probe = new_probe();
  uint32_t handle = 0;
  EXPECT_EQ(probe.open("evented", prio_1 | ZUVO_VCHAN_OPEN_RX_EVENT, 0, handle),
            ZUVO_ERR_NOT_FOUND);  // the plug-in has not made it yet

  char name[ZUVO_VCHAN_EVENT_NAME_SIZE] = {};
  ASSERT_EQ(zarko_vchan_get_rx_event_name("evented", name), 0);
  EXPECT_THAT(name,
              ::testing::MatchesRegex(R"(Session\\[0-9]+\\ZARKO_VCHAN_RX_evented_[0-9A-F]{8})"));
  const auto path = platform::named_event_path(name);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(std::filesystem::path{*path}.parent_path());
  ASSERT_EQ(mkfifo(path->c_str(), 0600), 0);
  const int event = open(path->c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(event, 0);
  const auto is_set = [&] {
    pollfd ready{.fd = event, .events = POLLIN, .revents = 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
  };

  ASSERT_EQ(probe.open("evented", prio_1 | ZUVO_VCHAN_OPEN_RX_EVENT, 0, handle), 0);
  ASSERT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_OPENED));
  EXPECT_FALSE(is_set());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(zarko_vchan_send_dgram(handle, "hi", 2, forever), 0);
  EXPECT_TRUE(wait_until(is_set));
  EXPECT_TRUE(wait_until([&] { return get_num(handle) == 2; }));
  char back[2];
  uint32_t got = 0;
  ASSERT_EQ(zarko_vchan_recv_dgram(handle, back, 2, &got, 0), 0);
  EXPECT_TRUE(is_set());  // one is still waiting
  ASSERT_EQ(zarko_vchan_recv_dgram(handle, back, 2, &got, 0), 0);
  EXPECT_FALSE(is_set());
  close(event);
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
