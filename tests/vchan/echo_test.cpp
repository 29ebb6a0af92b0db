// Whole sessions with the echo plug-in at the server: the client's side of every test is the
// exported interface, called from here.
#include <atomic>
#include <thread>

#include "tests/vchan/echo_session.h"
#include "vchan/app.h"
#include "vchan/manager.h"

namespace zarko::test {
namespace {

using namespace vchan_session;

TEST(echo, megabytes_come_back_intact_as_a_stream_and_as_datagrams_through_a_lossy_relay) {
  session_setup setup = echo_setup();
  setup.relay_seed = 11;
  session running{setup};
  running.relay().impair({.loss = 0.03, .duplicates = 0.03, .reordering = 0.03});
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "bulk");

  const bytes stream = random_bytes(2'000'000, 1);
  std::jthread sender{[&] {
    uint32_t sent = 0;
    EXPECT_EQ(zarko_vchan_send(handle, stream.data(), static_cast<uint32_t>(stream.size()), &sent,
                               30'000),
              0);
    EXPECT_EQ(sent, stream.size());
  }};
  const bytes echoed = receive_stream(handle, stream.size());
  EXPECT_EQ(echoed.size(), stream.size());
  EXPECT_TRUE(echoed == stream);
  sender.join();

  // Datagrams keep their bounds: every size from 1 to the largest.
  uint32_t largest = 0;
  ASSERT_EQ(zarko_vchan_get_max_dgram_size(&largest), 0);
  EXPECT_EQ(largest, 3992u);
  std::vector<bytes> dgrams;
  for (uint32_t i = 0; i < 400; ++i) dgrams.push_back(random_bytes(1 + (i * 997) % largest, i));
  std::jthread dgram_sender{[&] {
    for (const bytes& dgram : dgrams) {
      ASSERT_EQ(
          zarko_vchan_send_dgram(handle, dgram.data(), static_cast<uint32_t>(dgram.size()), 30'000),
          0);
    }
  }};
  bytes buffer(largest);
  for (const bytes& dgram : dgrams) {
    uint32_t got = 0;
    ASSERT_EQ(zarko_vchan_recv_dgram(handle, buffer.data(), largest, &got, 30'000), 0);
    EXPECT_TRUE(bytes(buffer.begin(), buffer.begin() + got) == dgram);
  }
  dgram_sender.join();
  EXPECT_GT(running.relay().counts(testbed::udp_relay::to_client).lost, 0u);
  running.relay().impair({});
  EXPECT_TRUE(running.finish());
}

TEST(echo, the_server_opens_and_the_client_accepts_in_its_connect_callback) {
  struct acceptor {
    channel_probe& probe = new_probe();
    std::atomic<int> connected{0};
    std::atomic<uint32_t> handle{0};
    static int32_t on_connect(void* context, uint32_t, eZUVO_VCHAN_CONNECT_EVENT event,
                              sZUVO_VCHAN_CONNECT_INFO* info) {
      auto& self = *static_cast<acceptor*>(context);
      if (event == ZUVO_VCHAN_CONNECT_EVENT_CONN) {
        if (info->u.state == ZUVO_VCHAN_CONNECT_STATE_CONNECTED) ++self.connected;
        return 0;
      }
      EXPECT_STREQ(info->u.name, "echo_first");
      EXPECT_EQ(info->flags, 1u);  // the echo asks for an unreliable part too
      uint32_t handle = 0;
      EXPECT_EQ(self.probe.open(info->u.name, prio_1 | with_uchan, 0x55, handle), 0);
      self.handle = handle;
      return 0;
    }
  };
  // Its callbacks may outlive the test's scope.
  static acceptor accepting;
  session running{echo_setup()};
  // Before any session: registrations need none.
  uint32_t registration = 0;
  ASSERT_EQ(zarko_vchan_register_connect_cback("echo_first", acceptor::on_connect, &accepting,
                                               &registration),
            0);
  ASSERT_TRUE(running.connect());
  const auto opened = accepting.probe.wait_for(ZUVO_VCHAN_EVENT_OPENED);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, (std::array<uint32_t, 2>{0x55, 1}));
  EXPECT_EQ(accepting.connected, 1);
  EXPECT_TRUE(wait_until([&] { return ask(running, "state echo_first") == "3"; }));

  const bytes hello = random_bytes(300, 3);
  ASSERT_EQ(zarko_vchan_send_dgram(accepting.handle, hello.data(), 300, forever), 0);
  bytes back(3992);
  uint32_t got = 0;
  ASSERT_EQ(zarko_vchan_recv_dgram(accepting.handle, back.data(), 3992, &got, 30'000), 0);
  back.resize(got);
  EXPECT_TRUE(back == hello);
  EXPECT_TRUE(running.finish());
  EXPECT_EQ(zarko_vchan_get_connect_state(), 0);
}

TEST(echo, unreliable_datagrams_come_back_whole_or_not_at_all) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "loose", prio_1 | with_uchan);
  uint32_t uchan = 0;
  ASSERT_EQ(zarko_vchan_get_uchan_handle(handle, &uchan), 0);
  EXPECT_EQ(uchan, handle | ZUVO_VCHAN_UCHAN_FLAG);
  uint32_t largest = 0;
  ASSERT_EQ(zarko_vchan_get_max_udgram_size(uchan, &largest), 0);
  EXPECT_EQ(largest, 1088u);  // the default payload size less both headers
  EXPECT_EQ(zarko_vchan_send_udgram(uchan, "x", largest + 1, 0), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zarko_vchan_send_dgram(uchan, "x", 1, 0), ZUVO_ERR_INVALID_PARAM);

  std::vector<bytes> sent;
  for (uint32_t i = 0; i < 30; ++i) {
    sent.push_back(random_bytes(1 + i * 37, 100 + i));
    ASSERT_EQ(zarko_vchan_send_udgram(uchan, sent.back().data(),
                                      static_cast<uint32_t>(sent.back().size()), forever),
              0);
  }
  ASSERT_TRUE(probe.wait_for(ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY));
  bytes buffer(largest);
  uint32_t got = 0;
  size_t matched = 0;
  while (zarko_vchan_recv_udgram(uchan, buffer.data(), largest, &got, 1000) == 0) {
    const bytes one(buffer.begin(), buffer.begin() + got);
    EXPECT_NE(std::ranges::find(sent, one), sent.end());
    ++matched;
  }
  EXPECT_GT(matched, 0u);
  EXPECT_TRUE(running.finish());
}

// The weights that the transmit rounds share (their pattern is tested with two applications).
TEST(echo, priorities_set_each_part_of_a_channel_its_weight) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle =
      open_echo(running, probe, "weighted", ZUVO_VCHAN_OPEN_PRIO_2 | with_uchan);
  uint32_t uchan = 0;
  ASSERT_EQ(zarko_vchan_get_uchan_handle(handle, &uchan), 0);
  const sZUVO_VCHAN_CHAN& chan = mgmt_vchan_app_of(0)->chans[handle & 0xFF];
  EXPECT_EQ(chan.weight, 2u);
  EXPECT_EQ(chan.u_weight, 1u);

  struct weight_case {
    uint32_t flags;
    int32_t result;
    uint32_t weight;  // afterwards
  };
  for (const weight_case& tried :
       {weight_case{4, 0, 4}, weight_case{7, 0, 1}, weight_case{3, -501, 1},
        weight_case{0x100, -501, 1}, weight_case{2, 0, 2}}) {
    EXPECT_EQ(zarko_vchan_set_priority(handle, tried.flags), tried.result) << tried.flags;
    EXPECT_EQ(chan.weight, tried.weight) << tried.flags;
  }
  for (const weight_case& tried :
       {weight_case{0x400, 0, 4}, weight_case{0x700, 0, 1}, weight_case{0x200, 0, 2},
        weight_case{0x300, -501, 2}, weight_case{4, -501, 2}}) {
    EXPECT_EQ(zarko_vchan_set_uchan_priority(uchan, tried.flags), tried.result) << tried.flags;
    EXPECT_EQ(chan.u_weight, tried.weight) << tried.flags;
  }
  // Each takes only its own kind of handle.
  EXPECT_EQ(zarko_vchan_set_priority(uchan, 1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zarko_vchan_set_uchan_priority(handle, 0x100), ZUVO_ERR_INVALID_PARAM);
  ASSERT_EQ(zarko_vchan_close(handle, CLOSE_NOW, 0), 0);
  EXPECT_EQ(zarko_vchan_set_priority(handle, 1), ZUVO_ERR_NOT_FOUND);
  EXPECT_TRUE(running.finish());
}

TEST(echo, a_stalled_reader_stalls_the_sender_and_loses_nothing) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "stall");
  constexpr uint32_t count = 400;
  constexpr uint32_t size = 3000;
  std::atomic<uint32_t> queued{0};
  std::jthread sender{[&] {
    for (uint32_t i = 0; i < count; ++i) {
      const bytes dgram = random_bytes(size, i);
      ASSERT_EQ(zarko_vchan_send_dgram(handle, dgram.data(), size, forever), 0);
      ++queued;
    }
  }};
  // Nothing is read: the echoes fill our receive queue, then theirs, then our transmit queue.
  uint32_t tx = 0;
  uint32_t rx = 0;
  ASSERT_TRUE(wait_until([&] {
    zarko_vchan_get_info(handle, nullptr, nullptr, nullptr, &tx, nullptr, &rx, nullptr);
    return tx == 40 && rx == 80;
  }));
  EXPECT_LT(queued, count);
  bytes buffer(size);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t got = 0;
    ASSERT_EQ(zarko_vchan_recv_dgram(handle, buffer.data(), size, &got, 30'000), 0) << i;
    EXPECT_TRUE(buffer == random_bytes(size, i)) << i;
  }
  sender.join();
  EXPECT_TRUE(running.finish());
}

TEST(echo, a_disconnect_during_a_stall_frees_both_ends) {
  session running{echo_setup()};
  ASSERT_TRUE(running.connect());
  channel_probe& probe = new_probe();
  const uint32_t handle = open_echo(running, probe, "stall");
  std::atomic<int32_t> last_status{0};
  std::jthread sender{[&] {
    const bytes dgram = random_bytes(3000, 1);
    int32_t status = 0;
    while ((status = zarko_vchan_send_dgram(handle, dgram.data(), 3000, forever)) == 0) {
    }
    last_status = status;
  }};
  uint32_t tx = 0;
  uint32_t rx = 0;
  ASSERT_TRUE(wait_until([&] {
    zarko_vchan_get_info(handle, nullptr, nullptr, nullptr, &tx, nullptr, &rx, nullptr);
    return tx == 40 && rx == 80;
  }));
  EXPECT_TRUE(running.finish());
  sender.join();
  EXPECT_THAT(last_status.load(), ::testing::AnyOf(ZUVO_ERR_ABORT, ZUVO_ERR_NOT_READY));

  // The transport is free again: a second session echoes.
  running.replace_server({.script = "echo_server"});
  ASSERT_TRUE(running.connect());
  channel_probe& again = new_probe();
  const uint32_t second = open_echo(running, again, "stall");
  EXPECT_NE(second, handle);
  // The old slot is closed: its handle stays valid until the slot is taken again.
  EXPECT_EQ(zarko_vchan_send_dgram(handle, "x", 1, 0), ZUVO_ERR_NOT_READY);
  ASSERT_EQ(zarko_vchan_send_dgram(second, "ping", 4, forever), 0);
  char back[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(zarko_vchan_recv_dgram(second, back, sizeof back, &got, 30'000), 0);
  EXPECT_EQ(std::string(back, got), "ping");
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
