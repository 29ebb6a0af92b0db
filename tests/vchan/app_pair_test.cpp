// Two applications in one process, joined by a wire that records every APDU: the control protocol
// and the data path without a session, with the peer's APDUs written by hand where a test needs
// what a well-behaved peer never sends.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "config/env.h"
#include "runtime/rtos.h"
#include "testbed/session/config.h"
#include "testbed/session/support.h"
#include "vchan/app.h"

namespace zarko::test {
namespace {

constexpr uint32_t prio_1 = ZUVO_VCHAN_OPEN_PRIO_1;
constexpr uint32_t prio_4 = ZUVO_VCHAN_OPEN_PRIO_4;
constexpr uint32_t uchan_1 = ZUVO_VCHAN_OPEN_UCHAN_PRIO_1;
constexpr uint32_t payload_limit = 1096;  // a payload size of 1,100 less the frame header

// What "mgmt_vchan" does for an application: its control APDUs and close ticks, in order.
class control_thread {
 public:
  explicit control_thread(sZUVO_VCHAN_APP& app) : app_{app} {
    std::thread{[this] { run(); }}.detach();
  }
  void post(std::optional<bytes> apdu) {  // none is a close tick
    const std::scoped_lock lock{mutex_};
    queue_.push_back(std::move(apdu));
    changed_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock{mutex_};
      changed_.wait(lock, [this] { return !queue_.empty(); });
      const std::optional<bytes> apdu = queue_.front();
      queue_.pop_front();
      lock.unlock();
      if (apdu) {
        mgmt_vchan_app_process_rx_cntl_apdu(app_, *apdu);
      } else {
        mgmt_vchan_app_close_tick(app_);
        app_.close_tick_pending = false;
      }
    }
  }
  sZUVO_VCHAN_APP& app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<bytes>> queue_;
};

struct sent_apdu {
  uint32_t from;
  bytes apdu;
  bool unreliable;
};

// PRI 0 and PRI 1 are the two ends; what one sends reaches the other unless the wire holds it.
class wire final : public vchan_link {
 public:
  // Segmentation as the peer sees it: a send cut short leaves the head of an APDU there, which the
  // start of the next APDU drops together with all of that APDU.
  eZUVO_ERR send(uint32_t pri, byte_view apdu, uint32_t& sent) override {
    sent = static_cast<uint32_t>(apdu.size());
    if (cut_sends > 0) {
      --cut_sends;
      sent = 1;
      head_held = !head_held;  // a new head, or the end of the old one with this
    } else if (head_held.exchange(false)) {
      note(pri, apdu, false);
      return ZUVO_SUCCESS;
    }
    if (note(pri, apdu, false) || sent < apdu.size()) return ZUVO_SUCCESS;
    sZUVO_VCHAN_APP& peer = *apps[1 - pri];
    if (apdu_type_of(apdu) == ZUVO_VCHAN_APDU_DGRAM) {
      process_rx_vchan_dgram_apdu(peer, apdu);
    } else {
      controls[1 - pri]->post(bytes(apdu.begin(), apdu.end()));
    }
    return ZUVO_SUCCESS;
  }
  eZUVO_ERR send_unreliable(uint32_t pri, byte_view apdu) override {
    if (!note(pri, apdu, true)) mgmt_vchan_cback_process_rx_udgram(*apps[1 - pri], apdu);
    return ZUVO_SUCCESS;
  }
  eZUVO_ERR unreliable_payload_limit(uint32_t, uint32_t& limit) override {
    limit = u_payload_limit;
    return ZUVO_SUCCESS;
  }

  // True when the wire holds it.
  bool note(uint32_t pri, byte_view apdu, bool unreliable) {
    const std::scoped_lock lock{mutex};
    log.push_back({pri, bytes(apdu.begin(), apdu.end()), unreliable});
    changed.notify_all();
    return holding;
  }
  std::vector<sent_apdu> sent() {
    const std::scoped_lock lock{mutex};
    return log;
  }
  bool wait_for_count(size_t count) {
    return wait_until([&] { return sent().size() >= count; });
  }

  std::array<sZUVO_VCHAN_APP*, 2> apps{};
  std::array<control_thread*, 2> controls{};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<sent_apdu> log;
  std::atomic<bool> holding{false};
  std::atomic<int> cut_sends{0};  // the next sends find descriptors for one segment only
  std::atomic<bool> head_held{false};
  std::atomic<uint32_t> u_payload_limit{payload_limit};
};

wire* the_wire = nullptr;

bool post_tick(uint32_t pri) {
  the_wire->controls[pri]->post(std::nullopt);
  return true;
}

// Accepts every offered channel with these flags, from inside its connect callback.
struct acceptor {
  sZUVO_VCHAN_APP* app = nullptr;
  uint32_t flags = prio_1;
  bool open = true;          // else it declines, by its reject flag
  bool decline = true;       // when not opening
  bool decline_too = false;  // sets the reject flag after opening all the same
  std::atomic<int> offers{0};
  static int32_t on_connect(void* context, uint32_t, eZUVO_VCHAN_CONNECT_EVENT event,
                            sZUVO_VCHAN_CONNECT_INFO* info) {
    auto& self = *static_cast<acceptor*>(context);
    if (event != ZUVO_VCHAN_CONNECT_EVENT_OPEN) return 0;
    ++self.offers;
    if (!self.open) {
      info->reject = self.decline ? 1 : 0;
      return 0;
    }
    // Read before the open, whose answer may let the test end.
    const bool decline_too = self.decline_too;
    const std::scoped_lock lock{self.app->mutex};
    uint32_t handle = 0;
    mgmt_vchan_app_vc_open(*self.app, info->u.name, 2, self.flags, info->cap, nullptr, nullptr,
                           handle);
    if (decline_too) info->reject = 1;
    return 0;
  }
};

class app_pair : public ::testing::Test {
 protected:
  virtual void configure() {}

  void SetUp() override {
    start_runtime();
    start_env();
    configure();
    the_wire = new wire;
    for (uint32_t pri = 0; pri < 2; ++pri) {
      auto* app = new sZUVO_VCHAN_APP;
      app->post_close_tick = post_tick;
      ASSERT_OK(mgmt_vchan_app_init(app, pri, nullptr, *the_wire));
      the_wire->apps[pri] = app;
      the_wire->controls[pri] = new control_thread{*app};
      accepting[pri].app = app;
    }
    ASSERT_OK(zuvo_rtos_open());
  }

  // Both ends negotiated these limits; the session opens.
  void open_session(uint32_t chans = 24, uint32_t dgram_size = 3992, uint32_t uchans = 24,
                    uint32_t peer_uchans = 24) {
    for (uint32_t pri = 0; pri < 2; ++pri) {
      mgmt_vchan_app_set_limits(app(pri), chans, dgram_size, pri == 0 ? uchans : peer_uchans);
      const std::scoped_lock lock{app(pri).mutex};
      ASSERT_OK(mgmt_vchan_app_open(&app(pri), pri));
      uint32_t registration = 0;
      ASSERT_OK(mgmt_vchan_app_register_connect_cback(app(pri), nullptr, acceptor::on_connect,
                                                      &accepting[pri], registration));
    }
  }

  static sZUVO_VCHAN_APP& app(uint32_t pri) { return *the_wire->apps[pri]; }

  eZUVO_ERR open(uint32_t pri, const std::string& name, uint32_t flags, uint32_t& handle,
                 uint32_t cap = 0) {
    const std::scoped_lock lock{app(pri).mutex};
    return mgmt_vchan_app_vc_open(app(pri), name, 2, flags, cap, nullptr, nullptr, handle);
  }

  sZUVO_VCHAN_CHAN& chan(uint32_t pri, uint32_t handle) { return app(pri).chans[handle & 0xFF]; }

  bool opened(uint32_t pri, uint32_t handle) {
    return wait_until([&] { return chan(pri, handle).state == ZUVO_VCHAN_CHAN_STATE_OPENED; });
  }

  std::array<acceptor, 2> accepting;
};

TEST_F(app_pair, what_goes_on_the_wire_is_pinned_by_its_bytes) {
  open_session();
  uint32_t handle = 0;
  ASSERT_OK(open(0, "pin", ZUVO_VCHAN_OPEN_PRIO_2 | uchan_1, handle, 0xCAFE));
  ASSERT_TRUE(opened(0, handle));
  const uint32_t ours = handle & 0xFF;
  const uint32_t theirs = chan(0, handle).peer_index;
  ASSERT_TRUE(the_wire->wait_for_count(2));
  const auto name_field = [](const char* name) {
    bytes field(32);
    std::copy(name, name + std::strlen(name), field.begin());
    return to_hex(field);
  };
  char slot[9];
  std::snprintf(slot, sizeof slot, "%08x", ours);
  EXPECT_EQ(to_hex(the_wire->sent()[0].apdu), "0008" + name_field("pin") + "0000cafe" + slot);
  std::snprintf(slot, sizeof slot, "%08x", theirs);
  EXPECT_EQ(to_hex(the_wire->sent()[1].apdu), "0009" + name_field("pin") + "0000cafe" + slot);

  ASSERT_OK(zuvo_pkt_queue_put(*chan(0, handle).tx_queue, hex("c0ffee"), 0));
  ASSERT_OK(zuvo_pkt_queue_put(*chan(0, handle).u_tx_queue, hex("beef"), 0));
  zuvo_rtos_event_set(app(0).tx_event, 1);
  zuvo_rtos_event_set(app(0).utx_event, 1);
  ASSERT_TRUE(the_wire->wait_for_count(4));
  std::set<std::string> data;
  for (size_t i = 2; i < 4; ++i) data.insert(to_hex(the_wire->sent()[i].apdu));
  char dgram[16];
  char udgram[24];
  std::snprintf(dgram, sizeof dgram, "0006%04xc0ffee", theirs);
  std::snprintf(udgram, sizeof udgram, "000a%04x00000000beef", theirs);
  EXPECT_EQ(data, (std::set<std::string>{dgram, udgram}));
}

TEST_F(app_pair, a_datagram_cut_short_by_empty_pools_goes_again_and_arrives_once) {
  open_session();
  uint32_t handle = 0;
  ASSERT_OK(open(0, "short", prio_1, handle));
  ASSERT_TRUE(opened(0, handle));
  ASSERT_TRUE(the_wire->wait_for_count(2));
  the_wire->cut_sends = 2;
  ASSERT_OK(zuvo_pkt_queue_put(*chan(0, handle).tx_queue, hex("0102030405"), 0));
  zuvo_rtos_event_set(app(0).tx_event, 1);
  sZUVO_VCHAN_CHAN& received = app(1).chans[chan(0, handle).peer_index];
  ASSERT_TRUE(wait_until([&] { return zuvo_pkt_queue_num_pkts(*received.rx_queue) == 1; }));
  // Cut short, cut short again (which ends the peer's head), and the one that arrives.
  EXPECT_EQ(the_wire->sent().size(), 2u + 3u);
  EXPECT_EQ(zuvo_pkt_queue_num_bytes(*received.rx_queue), 5u);

  // Cut short once: it goes whole to clear the peer's head, and whole again to arrive.
  the_wire->cut_sends = 1;
  ASSERT_OK(zuvo_pkt_queue_put(*chan(0, handle).tx_queue, hex("06"), 0));
  zuvo_rtos_event_set(app(0).tx_event, 1);
  ASSERT_TRUE(wait_until([&] { return zuvo_pkt_queue_num_pkts(*received.rx_queue) == 2; }));
  EXPECT_EQ(the_wire->sent().size(), 5u + 3u);
  EXPECT_EQ(zuvo_pkt_queue_num_bytes(*received.rx_queue), 6u);
}

TEST_F(app_pair, weights_share_the_rounds_and_a_full_receive_queue_holds_the_rest) {
  open_session();
  uint32_t heavy = 0;
  uint32_t light = 0;
  ASSERT_OK(open(0, "heavy", prio_4, heavy));
  ASSERT_OK(open(0, "light", prio_1, light));
  ASSERT_TRUE(opened(0, heavy));
  ASSERT_TRUE(opened(0, light));
  ASSERT_TRUE(the_wire->wait_for_count(4));
  for (int i = 0; i < 40; ++i) {
    ASSERT_OK(zuvo_pkt_queue_put(*chan(0, heavy).tx_queue, bytes{1}, 0));
    ASSERT_OK(zuvo_pkt_queue_put(*chan(0, light).tx_queue, bytes{2}, 0));
  }
  zuvo_rtos_event_set(app(0).tx_event, 1);
  ASSERT_TRUE(the_wire->wait_for_count(4 + 80));
  std::string pattern;
  for (size_t i = 4; i < 4 + 20; ++i) pattern += the_wire->sent()[i].apdu.back() == 1 ? 'H' : 'L';
  EXPECT_EQ(pattern, "HHHHLHHHHLHHHHLHHHHL");
}

TEST_F(app_pair, the_reject_types_reach_the_opener) {
  open_session(24, 3992, 24, 1);  // the peer has one unreliable channel
  accepting[1].flags = prio_1 | uchan_1;
  uint32_t first = 0;
  ASSERT_OK(open(0, "u1", prio_1 | uchan_1, first));
  ASSERT_TRUE(opened(0, first));
  EXPECT_TRUE(chan(1, first).unreliable || chan(0, first).unreliable);

  uint32_t second = 0;
  ASSERT_OK(open(0, "u2", prio_1 | uchan_1, second));
  ASSERT_TRUE(wait_until([&] { return chan(0, second).state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND; }));
  const bytes last = the_wire->sent().back().apdu;
  EXPECT_EQ(to_hex(byte_view{last}.first(2)), "0002");
  EXPECT_EQ(to_hex(byte_view{last}.subspan(34)), "0000000300000000");  // NO_UCHAN, no reason
  // The refused open gave its unreliable channel back: another fits here.
  EXPECT_EQ(open_uchan_count(app(0)), 1u);

  // Nobody accepts: NOT_ACCEPTED, in the client role.
  accepting[1].open = false;
  uint32_t third = 0;
  ASSERT_OK(open(0, "nobody", prio_1, third));
  ASSERT_TRUE(wait_until([&] { return chan(0, third).state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND; }));
  EXPECT_EQ(to_hex(byte_view{the_wire->sent().back().apdu}.subspan(34)), "0000000200000000");
}

TEST_F(app_pair, a_peer_cannot_mark_a_channel_unreliable_without_unreliable_channels) {
  open_session(24, 3992, 0, 0);
  the_wire->holding = true;
  uint32_t handle = 0;
  ASSERT_OK(open(0, "plain", prio_1, handle));
  ASSERT_EQ(open(0, "pair", prio_1 | uchan_1, handle), ZUVO_ERR_NO_ROOM);
  // An OPEN_PAIR_ACK that no OPEN_PAIR_REQ asked for.
  ASSERT_OK(mgmt_vchan_app_process_rx_cntl_apdu(
      app(0), encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_PAIR_ACK, "plain", 0, 3)));
  ASSERT_EQ(chan(0, handle).state, ZUVO_VCHAN_CHAN_STATE_OPENED);
  EXPECT_FALSE(chan(0, handle).unreliable);
  EXPECT_EQ(open_uchan_count(app(0)), 0u);
  // Its unreliable datagrams find no queue and are dropped.
  mgmt_vchan_cback_process_rx_udgram(app(0), hex("000a 0000 0000 0000 aa"));
  EXPECT_EQ(zuvo_pkt_queue_num_pkts(*chan(0, handle).u_rx_queue), 0u);
}

TEST_F(app_pair, a_slot_taken_again_keeps_nothing_of_its_last_owner) {
  open_session(1);
  uint32_t handle = 0;
  ASSERT_OK(open(0, "first", prio_4 | ZUVO_VCHAN_OPEN_RECV_RDY_CBACK, handle, 0x11));
  ASSERT_TRUE(opened(0, handle));
  {
    const std::scoped_lock lock{app(0).mutex};
    ASSERT_OK(mgmt_vchan_app_vc_close(app(0), 0, CLOSE_GRACEFUL, 0));
    ASSERT_OK(mgmt_vchan_app_vc_close(app(0), 0, CLOSE_NOW, 0));
  }
  EXPECT_EQ(app(0).closing_count, 0u);  // the graceful close that CLOSE_NOW ended is not counted
  ASSERT_TRUE(wait_until([&] {  // the CLOSE_NOW has left, so that nothing more is sent from here
    const auto sent = the_wire->sent();
    return std::ranges::any_of(sent, [](const sent_apdu& one) {
      return one.from == 0 && to_hex(byte_view{one.apdu}.first(2)) == "0005";
    });
  }));
  // The peer's request takes the freed slot; it is accepted but nobody here opens it yet.
  accepting[0].open = false;
  accepting[0].decline = false;
  the_wire->holding = true;
  ASSERT_OK(mgmt_vchan_app_process_rx_cntl_apdu(
      app(0), encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_REQ, "second", 0x22, 0)));
  const sZUVO_VCHAN_CHAN& slot = app(0).chans[0];
  EXPECT_EQ(slot.state, ZUVO_VCHAN_CHAN_STATE_PEER_OPEN);
  EXPECT_EQ(slot.name_copy(), "second");
  EXPECT_EQ(slot.callback, nullptr);
  EXPECT_EQ(slot.flags, 0u);
  EXPECT_EQ(slot.cap, 0x22u);
  EXPECT_EQ(slot.close_state, ZUVO_VCHAN_CLOSE_IDLE);
  // Accepted by the callback: not refused as well. The one slot is then full, and a third request
  // gets no answer at all.
  const size_t before = the_wire->sent().size();
  ASSERT_OK(mgmt_vchan_app_process_rx_cntl_apdu(
      app(0), encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_REQ, "third", 0, 0)));
  EXPECT_EQ(the_wire->sent().size(), before);
}

// The reject flag says that a callback declined; a channel that a callback opened all the same is
// not refused behind its back.
TEST_F(app_pair, a_channel_opened_by_a_connect_callback_is_not_refused_after_it) {
  open_session();
  accepting[1].decline_too = true;
  uint32_t handle = 0;
  ASSERT_OK(open(0, "both", prio_1, handle));
  ASSERT_TRUE(opened(0, handle));
  // The peer handles requests in order: once a later one is answered, so is this one.
  uint32_t later = 0;
  ASSERT_OK(open(0, "later", prio_1, later));
  ASSERT_TRUE(opened(0, later));
  const sZUVO_VCHAN_CHAN& there = app(1).chans[chan(0, handle).peer_index];
  EXPECT_EQ(there.state, ZUVO_VCHAN_CHAN_STATE_OPENED);
  EXPECT_EQ(there.name_copy(), "both");
  for (const sent_apdu& one : the_wire->sent()) {
    EXPECT_NE(to_hex(byte_view{one.apdu}.first(2)), "0002");
  }
}

TEST_F(app_pair, a_full_unreliable_receive_queue_drops_and_counts) {
  open_session();
  accepting[1].flags = prio_1 | uchan_1;
  uint32_t handle = 0;
  ASSERT_OK(open(0, "lossy", prio_1 | uchan_1, handle));
  ASSERT_TRUE(opened(0, handle));
  ASSERT_TRUE(wait_until([&] { return chan(1, chan(0, handle).peer_index).unreliable.load(); }));
  const uint32_t ours = handle & 0xFF;
  bytes udgram = hex("000a 0000 0000 0000 55");
  udgram[3] = static_cast<uint8_t>(ours);
  for (int i = 0; i < 82; ++i) mgmt_vchan_cback_process_rx_udgram(app(0), udgram);
  EXPECT_EQ(zuvo_pkt_queue_num_pkts(*chan(0, handle).u_rx_queue), 80u);
  EXPECT_EQ(chan(0, handle).u_dropped, 2u);
  // Longer than the payload size allows, or for a slot beyond the channels: dropped uncounted.
  bytes too_long(8 + payload_limit - 8 + 1);
  std::copy(udgram.begin(), udgram.begin() + 8, too_long.begin());
  mgmt_vchan_cback_process_rx_udgram(app(0), too_long);
  EXPECT_EQ(chan(0, handle).u_dropped, 2u);
}

TEST_F(app_pair, crossing_graceful_closes_answer_each_other_and_each_end_waits_for_its_reader) {
  open_session();
  uint32_t handle = 0;
  ASSERT_OK(open(0, "cross", prio_1, handle));
  ASSERT_TRUE(opened(0, handle));
  const uint32_t ours = handle & 0xFF;
  const uint32_t theirs = chan(0, handle).peer_index;
  ASSERT_TRUE(
      wait_until([&] { return app(1).chans[theirs].state == ZUVO_VCHAN_CHAN_STATE_OPENED; }));
  // Two datagrams wait unread here.
  bytes dgram = hex("0006 0000 aa");
  dgram[3] = static_cast<uint8_t>(ours);
  process_rx_vchan_dgram_apdu(app(0), dgram);
  process_rx_vchan_dgram_apdu(app(0), dgram);

  // Both ends close, and each sends its CLOSE_REQ before the other's arrives.
  the_wire->holding = true;
  const size_t before = the_wire->sent().size();
  for (const auto& [pri, index] : {std::pair{0u, ours}, std::pair{1u, theirs}}) {
    const std::scoped_lock lock{app(pri).mutex};
    ASSERT_OK(mgmt_vchan_app_vc_close(app(pri), index, CLOSE_GRACEFUL, 0x70 + pri));
  }
  ASSERT_TRUE(the_wire->wait_for_count(before + 2));
  the_wire->holding = false;
  {
    // Each request reaches its peer ahead of the answer that follows it, as on the wire.
    const std::scoped_lock first{app(0).mutex};
    const std::scoped_lock second{app(1).mutex};
    for (size_t i = before; i < before + 2; ++i) {
      const sent_apdu request = the_wire->sent()[i];
      EXPECT_EQ(to_hex(byte_view{request.apdu}.first(2)), "0003");
      the_wire->controls[1 - request.from]->post(request.apdu);
    }
  }
  // Each answers with CLOSE_ACK. The peer, with nothing unread, ends; this end waits for its
  // reader.
  ASSERT_TRUE(wait_until([&] {
    return app(1).chans[theirs].state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND &&
           chan(0, handle).close_state == ZUVO_VCHAN_CLOSE_ACKED;
  }));
  sZUVO_VCHAN_CHAN& closing = chan(0, handle);
  EXPECT_EQ(closing.state, ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  for (int i = 0; i < 2; ++i) {
    byte_span block;
    uint32_t length = 0;
    ASSERT_OK(zuvo_pkt_queue_get_no_copy(*closing.rx_queue, 0, block, length));
    EXPECT_EQ(to_hex(block.first(length)), "aa");
    zuvo_pkt_queue_get_no_copy_done(*closing.rx_queue);
  }
  EXPECT_TRUE(wait_until([&] { return closing.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND; }));
  EXPECT_EQ(app(0).closing_count, 0u);
  EXPECT_EQ(app(1).closing_count, 0u);
}

// The peer's CLOSE_REQ comes while this end still empties its transmit queue: the answer waits for
// this end's reader, and nothing unread is dropped.
TEST_F(app_pair, a_close_request_while_emptying_waits_for_the_reader_before_it_is_answered) {
  open_session();
  uint32_t handle = 0;
  ASSERT_OK(open(0, "emptying", prio_1, handle));
  ASSERT_TRUE(opened(0, handle));
  const uint32_t ours = handle & 0xFF;
  const uint32_t theirs = chan(0, handle).peer_index;
  sZUVO_VCHAN_CHAN& here = chan(0, handle);
  sZUVO_VCHAN_CHAN& there = app(1).chans[theirs];
  ASSERT_TRUE(wait_until([&] { return there.state == ZUVO_VCHAN_CHAN_STATE_OPENED; }));
  bytes dgram = hex("0006 0000 aa");
  dgram[3] = static_cast<uint8_t>(ours);
  process_rx_vchan_dgram_apdu(app(0), dgram);
  process_rx_vchan_dgram_apdu(app(0), dgram);
  ASSERT_OK(zuvo_pkt_queue_put(*here.tx_queue, hex("bb"), 0));  // the transmit thread not woken

  const auto close = [&](uint32_t pri, uint32_t index) {
    const std::scoped_lock lock{app(pri).mutex};
    return mgmt_vchan_app_vc_close(app(pri), index, CLOSE_GRACEFUL, 0x70 + pri);
  };
  ASSERT_OK(close(0, ours));
  ASSERT_OK(close(1, theirs));
  ASSERT_TRUE(wait_until([&] {
    const std::scoped_lock lock{app(0).mutex};
    return here.close_req_while_emptying;
  }));
  zuvo_rtos_event_set(app(0).tx_event, 1);
  ASSERT_TRUE(wait_until([&] { return here.close_state == ZUVO_VCHAN_CLOSE_BY_PEER; }));
  EXPECT_EQ(here.state, ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  EXPECT_EQ(zuvo_pkt_queue_num_pkts(*here.rx_queue), 2u);
  EXPECT_EQ(there.close_state, ZUVO_VCHAN_CLOSE_WAIT_ACK);

  const auto read_one = [](sZUVO_VCHAN_CHAN& chan, const std::string& expected) {
    byte_span block;
    uint32_t length = 0;
    ASSERT_OK(zuvo_pkt_queue_get_no_copy(*chan.rx_queue, patience.count(), block, length));
    EXPECT_EQ(to_hex(block.first(length)), expected);
    zuvo_pkt_queue_get_no_copy_done(*chan.rx_queue);
  };
  read_one(here, "aa");
  read_one(here, "aa");
  // Answered once read; the peer then ends once it has read what was still sent to it.
  ASSERT_TRUE(wait_until([&] { return here.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND; }));
  ASSERT_TRUE(wait_until([&] { return there.close_state == ZUVO_VCHAN_CLOSE_ACKED; }));
  read_one(there, "bb");
  EXPECT_TRUE(wait_until([&] { return there.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND; }));
}

// A channel callback that stops in its first RECV_RDY until it is let go, and notes every event.
struct held_callback {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool let_go = false;
  std::vector<std::pair<uint32_t, uint32_t>> events;  // event, data[0]
  static void note(void* context, uint32_t, eZUVO_VCHAN_EVENT event, uint32_t* data) {
    auto& self = *static_cast<held_callback*>(context);
    std::unique_lock lock{self.mutex};
    self.events.emplace_back(event, data[0]);
    self.changed.notify_all();
    if (event != ZUVO_VCHAN_EVENT_RECV_RDY || self.inside) return;
    self.inside = true;
    self.changed.wait(lock, [&] { return self.let_go; });
  }
  size_t count() {
    const std::scoped_lock lock{mutex};
    return events.size();
  }
};

TEST_F(app_pair, a_worker_flooded_with_notices_holds_up_no_state_event_and_no_holder_of_the_mutex) {
  open_session();
  held_callback held;
  uint32_t handle = 0;
  {
    const std::scoped_lock lock{app(0).mutex};
    ASSERT_OK(mgmt_vchan_app_vc_open(app(0), "busy", 2, prio_1 | ZUVO_VCHAN_OPEN_RECV_RDY_CBACK, 0,
                                     held_callback::note, &held, handle));
  }
  ASSERT_TRUE(opened(0, handle));
  ASSERT_TRUE(wait_until([&] { return held.count() == 1; }));  // OPENED, raised directly
  const uint32_t index = handle & 0xFF;
  bytes dgram = hex("0006 0000 aa");
  dgram[3] = static_cast<uint8_t>(index);
  // The peer's flood: the first notice holds the worker in its callback, 64 more fill its queue.
  process_rx_vchan_dgram_apdu(app(0), dgram);
  ASSERT_TRUE(wait_until([&] {
    const std::scoped_lock lock{held.mutex};
    return held.inside;
  }));
  for (int i = 0; i < 64; ++i) process_rx_vchan_dgram_apdu(app(0), dgram);
  sZUVO_MSG_QUEUE<sZUVO_VCHAN_WORKER_MSG>& queue = *chan(0, handle).worker_queue;
  ASSERT_EQ(zuvo_msg_queue_num_msgs(queue), 64u);

  // Neither a holder of the application mutex nor a state event waits for the worker's room.
  std::atomic<bool> posted{false};
  std::thread poster{[&] {
    {
      const std::scoped_lock lock{app(0).mutex};
      mgmt_vchan_app_request_chan_cback(app(0), index, ZUVO_VCHAN_EVENT_RECV_RDY, {0x51, 0});
      mgmt_vchan_app_request_chan_cback(app(0), index, ZUVO_VCHAN_EVENT_OPENED, {0x52, 0});
    }
    mgmt_vchan_app_request_chan_cback(app(0), index, ZUVO_VCHAN_EVENT_OPENED, {0x53, 0});
    posted = true;
  }};
  EXPECT_TRUE(wait_until([&] { return posted.load(); }));
  {
    const std::scoped_lock lock{held.mutex};
    held.let_go = true;
    held.changed.notify_all();
  }
  poster.join();
  // Nothing was pushed out: every notice and both state events come, in the order posted.
  ASSERT_TRUE(wait_until([&] { return held.count() == 1 + 65 + 3; }));
  const std::scoped_lock lock{held.mutex};
  EXPECT_EQ(held.events[66], (std::pair<uint32_t, uint32_t>{ZUVO_VCHAN_EVENT_RECV_RDY, 0x51}));
  EXPECT_EQ(held.events[67], (std::pair<uint32_t, uint32_t>{ZUVO_VCHAN_EVENT_OPENED, 0x52}));
  EXPECT_EQ(held.events[68], (std::pair<uint32_t, uint32_t>{ZUVO_VCHAN_EVENT_OPENED, 0x53}));
}

class app_pair_logging : public app_pair {
  void configure() override {
    set_key("zarko.vchan_datagram_log_enable", 1);
    set_key("zarko.vchan_datagram_log_num_bytes", 34);
  }
};

TEST_F(app_pair_logging, logs_each_datagram_with_its_first_bytes) {
  open_session();
  uint32_t handle = 0;
  ASSERT_OK(open(0, "logged", prio_1, handle));
  ASSERT_TRUE(opened(0, handle));
  bytes data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_OK(zuvo_pkt_queue_put(*chan(0, handle).tx_queue, data, 0));
  zuvo_rtos_event_set(app(0).tx_event, 1);
  EXPECT_TRUE(log_contains("Sent datagram: chan="));
  EXPECT_TRUE(log_contains("=logged  len=40  tag=00000001 ..."));
  EXPECT_TRUE(log_contains("Rxed datagram: chan="));
  EXPECT_TRUE(log_contains(
      "  00000001> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 "
      "1A 1B 1C 1D 1E 1F\r\n"));
  EXPECT_TRUE(log_contains("  00000001> 20 21 \r\n"));  // log lines end in CR LF
}

TEST_F(app_pair, the_peers_limits_are_clamped_to_what_the_slots_hold) {
  sZUVO_VCHAN_APP& one = app(0);
  mgmt_vchan_app_set_limits(one, 300, 100'000, 300);
  EXPECT_EQ(one.num_chans, 24u);
  EXPECT_EQ(one.max_dgram_size, 3992u);
  EXPECT_EQ(one.num_uchans, 24u);
  mgmt_vchan_app_set_limits(one, 5, 0, 3);
  EXPECT_EQ(one.num_chans, 0u);      // a size of 0 carries nothing: every open fails
  the_wire->u_payload_limit = 9000;  // more than an unreliable queue entry holds
  {
    const std::scoped_lock lock{one.mutex};
    ASSERT_OK(mgmt_vchan_app_open(&one, 0));
  }
  EXPECT_EQ(one.max_udgram_size, 1600u - 8u);
  uint32_t handle = 0;
  EXPECT_EQ(open(0, "none", prio_1, handle), ZUVO_ERR_NO_ROOM);
  // A channel word beyond the slots is ignored, and so is a datagram for one.
  the_wire->holding = true;
  ASSERT_OK(mgmt_vchan_app_process_rx_cntl_apdu(
      one, encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_REQ, "far", 0, 5000)));
  process_rx_vchan_dgram_apdu(one, hex("0006 1388 00"));
  EXPECT_TRUE(the_wire->sent().empty());
}

}  // namespace
}  // namespace zarko::test
