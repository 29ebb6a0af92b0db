// One SCP instance against a scripted peer. The RTOS layer stays closed, so the timers move only
// when a test turns the wheel.
#include "transport/control/scp.h"

#include <future>
#include <mutex>
#include <thread>

#include "runtime/vtimer.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t channel = 3;
constexpr uint32_t invite_timeout_ticks = 300;
// Four header bytes come first: the channel, a zero, the kind (1 for INVITE, 2 for OK, 0 for data)
// and a zero. The total, length and type of a segment follow, then the payload.
const bytes invite = hex("03 00 01 00  00000001 0001 04 00  01");
const bytes ok = hex("03 00 02 00  00000001 0001 04 00  02");
const bytes data = hex("03 00 00 00  00000002 0002 04 00  cafe");

enum class reliability { reliable, unreliable };

class scp : public testing::Test {
 protected:
  void create(role as, reliability kind = reliability::reliable) {
    start_runtime(as);
    ASSERT_OK(zuvo_scp_init());
    const auto out = [this](desc_ptr segment) {
      // Runs on the sending thread before the segment is recorded, so a hook that blocks holds the
      // sender inside its output call.
      if (on_segment) on_segment();
      wire.emplace_back(segment->data_start, segment->data_end);
    };
    // The invite time-out of 30'000 comes to 300 ticks and the repeat interval of 500 to 5.
    ASSERT_OK(zuvo_scp_create(
        instance, {as == role::client, kind == reliability::unreliable, 450, 30'000, 500, out}));
    // Leaves 88 data bytes in each segment after 12 bytes of headers.
    zuvo_scp_mtu_set(*instance, 100);
  }
  void TearDown() override {
    // Drops APDUs a test left unread, which would otherwise keep their descriptors. The result is
    // ignored, as a test may have reset the session already.
    reset();
    EXPECT_TRUE(zuvo_desc_all_free());
  }

  eZUVO_ERR connect() {
    return zuvo_scp_sess_connect(
        *instance, channel, 0,
        [this](eZUVO_SCP_CBACK_EVENT event, uint32_t) { events.push_back(event); });
  }
  eZUVO_ERR reset() { return zuvo_scp_sess_reset(*instance, channel, 0); }
  eZUVO_ERR send(const bytes& apdu) {
    uint32_t count = 0;
    return zuvo_scp_data_send(*instance, channel, 0, apdu, count);
  }
  eZUVO_ERR peer_sends(const bytes& bytes_in) {
    desc_ptr packet = zuvo_desc_malloc(bytes_in.size());
    std::ranges::copy(bytes_in, packet->data_start);
    return zuvo_scp_rx_pkt_process(*instance, std::move(packet));
  }
  // Empties both records at the end, so a test sees only what follows the handshake.
  void open_as_client() {
    create(role::client);
    EXPECT_OK(connect());
    EXPECT_OK(peer_sends(ok));
    sent();
    reported();
  }

  // Both give what has happened since they were last asked.
  std::vector<bytes> sent() { return std::exchange(wire, {}); }
  std::vector<uint32_t> reported() { return std::exchange(events, {}); }

  sZUVO_SCP_INSTANCE* instance = nullptr;
  std::function<void()> on_segment;
  std::vector<bytes> wire;
  std::vector<uint32_t> events;
};

TEST_F(scp, a_reliable_client_invites_once_and_then_exchanges_apdus) {
  create(role::client);
  EXPECT_OK(connect());
  EXPECT_EQ(send(bytes(1)), ZUVO_ERR_NOT_READY);
  // Data that comes before the OK is accepted but not reported: the open event, 0x20, stands alone
  // below.
  EXPECT_OK(peer_sends(data));
  // One tick short of the time-out, there must still be a single INVITE.
  vtimer_advance(invite_timeout_ticks - 1);
  EXPECT_THAT(sent(), ElementsAre(invite));
  EXPECT_OK(peer_sends(ok));
  EXPECT_OK(peer_sends(ok));
  // The OK must have stopped the timer, or 0x40 would follow 0x20.
  vtimer_advance(invite_timeout_ticks);
  EXPECT_THAT(reported(), ElementsAre(0x20));

  EXPECT_OK(send(hex("cafe")));
  EXPECT_THAT(sent(), ElementsAre(data));
  EXPECT_OK(peer_sends(data));
  // Two APDUs arrive but one is read. The reset drops the other, so the flush at the end finds
  // nothing.
  EXPECT_OK(peer_sends(data));
  bytes buffer(2);
  uint32_t copied = 0, remaining = 0;
  EXPECT_OK(zuvo_scp_data_receive(*instance, channel, 0, buffer, copied, remaining));
  EXPECT_EQ(buffer, hex("cafe"));
  EXPECT_OK(reset());
  EXPECT_THAT(reported(), ElementsAre(0x10, 0x10, 0x80));
  EXPECT_EQ(zuvo_scp_apdu_flush(*instance, channel, 0), ZUVO_ERR_NO_BUFFER);
}

TEST_F(scp, an_unreliable_client_repeats_its_invite_until_it_times_out) {
  create(role::client, reliability::unreliable);
  EXPECT_OK(connect());
  vtimer_advance(10);
  // Sent at ticks 0, 5 and 10.
  EXPECT_THAT(sent(), ElementsAre(invite, invite, invite));
  vtimer_advance(invite_timeout_ticks - 10);
  EXPECT_THAT(reported(), ElementsAre(0x40));
  // Throws away the repeats made up to the time-out, so the next check sees only what comes after
  // it.
  sent();
  vtimer_advance(20);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_OK(connect());
  EXPECT_OK(peer_sends(ok));
  // 450 is the largest APDU given to create; one byte more is refused.
  EXPECT_OK(send(bytes(450)));
  EXPECT_EQ(send(bytes(451)), ZUVO_ERR_INVALID_PARAM);
}

TEST_F(scp, a_reliable_host_answers_an_invite_that_came_before_or_after_its_open) {
  create(role::host);
  // The early INVITE is kept without an answer until connect, which sends the OK and opens at
  // once. That uses it up: the connect after the reset waits for another.
  EXPECT_OK(peer_sends(invite));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_OK(connect());
  EXPECT_OK(reset());
  EXPECT_OK(connect());
  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(peer_sends(invite));
  // One OK for each opening; the repeated INVITE at the end gets none.
  EXPECT_THAT(sent(), ElementsAre(ok, ok));
  EXPECT_THAT(reported(), ElementsAre(0x20, 0x80, 0x20));
}

TEST_F(scp, an_unreliable_host_forgets_an_early_invite_and_answers_every_later_one) {
  create(role::host, reliability::unreliable);
  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(connect());
  EXPECT_THAT(reported(), IsEmpty());
  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(peer_sends(invite));
  // Each INVITE is answered again, since the peer may have missed the first OK, but the opening is
  // reported once.
  EXPECT_THAT(sent(), ElementsAre(ok, ok));
  EXPECT_THAT(reported(), ElementsAre(0x20));
}

// A reset must not wait for a peer that may have left; what the peer still sends for the handshake
// that it cut short is taken without a word to the user, and none of it carries over.
TEST_F(scp, a_client_reset_during_the_handshake_reports_at_once_and_can_connect_again) {
  create(role::client);
  EXPECT_OK(connect());
  EXPECT_OK(reset());
  EXPECT_THAT(reported(), ElementsAre(0x80));
  EXPECT_OK(peer_sends(ok));
  vtimer_advance(invite_timeout_ticks);
  EXPECT_THAT(reported(), IsEmpty());

  EXPECT_OK(connect());
  EXPECT_OK(reset());
  // One OK then opens this third attempt, although two earlier INVITEs went unanswered or were cut
  // short.
  EXPECT_OK(connect());
  EXPECT_THAT(sent(), ElementsAre(invite, invite, invite));
  EXPECT_OK(peer_sends(ok));
  EXPECT_THAT(reported(), ElementsAre(0x80, 0x20));
}

TEST_F(scp, a_host_reset_before_the_invite_reports_at_once_and_answers_a_late_invite_once) {
  create(role::host);
  EXPECT_OK(connect());
  EXPECT_OK(reset());
  EXPECT_THAT(reported(), ElementsAre(0x80));
  EXPECT_OK(peer_sends(invite));
  // The handshake is finished for the peer's sake, with no event for the user.
  EXPECT_THAT(sent(), ElementsAre(ok));

  // Answered, so not kept for the next connect, which waits for an INVITE of its own.
  EXPECT_OK(connect());
  vtimer_advance(invite_timeout_ticks);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(reported(), ElementsAre(0x40));

  // Once the time-out has passed, an INVITE is an early one again.
  EXPECT_OK(connect());
  EXPECT_OK(reset());
  vtimer_advance(invite_timeout_ticks);
  EXPECT_OK(peer_sends(invite));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_OK(connect());
  EXPECT_THAT(sent(), ElementsAre(ok));
  EXPECT_THAT(reported(), ElementsAre(0x80, 0x20));
}

TEST_F(scp, an_unreliable_client_stops_inviting_when_reset) {
  create(role::client, reliability::unreliable);
  EXPECT_OK(connect());
  // Reaches the first repeat, so the timer is known to be running when the reset has to stop it.
  vtimer_advance(5);
  EXPECT_OK(reset());
  EXPECT_THAT(sent(), ElementsAre(invite, invite));
  vtimer_advance(invite_timeout_ticks);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(reported(), ElementsAre(0x80));
}

TEST_F(scp, an_uninvited_invite_does_not_wedge_a_client) {
  create(role::client);
  // No callback has been set yet.
  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(peer_sends(data));
  // Must work without a callback. It leaves no event, so the list at the end starts with 0x20.
  EXPECT_OK(reset());

  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(connect());
  // The peer's INVITE does not stand in for the client's own handshake, which still needs its OK.
  EXPECT_THAT(sent(), ElementsAre(invite));
  EXPECT_OK(peer_sends(ok));
  EXPECT_OK(reset());
  EXPECT_OK(peer_sends(invite));
  EXPECT_OK(reset());
  // The second 0x80 comes from the last reset, which reports although the session was already
  // closed.
  EXPECT_THAT(reported(), ElementsAre(0x20, 0x80, 0x80));
}

TEST_F(scp, bad_headers_are_dropped) {
  open_as_client();
  // In turn: a second byte that is not zero, channel 8, an unknown kind, and a header of three
  // bytes.
  for (const char* header : {"03 01 00 00", "08 00 00 00", "03 00 03 00", "03 00 00"}) {
    EXPECT_EQ(peer_sends(hex(header)), ZUVO_ERR_NOT_SUPPORTED) << header;
  }
  EXPECT_OK(peer_sends(data));
  EXPECT_THAT(reported(), ElementsAre(0x10));
}

TEST_F(scp, two_senders_never_interleave_their_segments) {
  open_as_client();
  // Gives the other thread a chance to cut in between two segments.
  on_segment = [] { std::this_thread::yield(); };
  const auto sender = [this](uint8_t mark) {
    // 264 bytes fill exactly three segments, so two senders with 200 APDUs each make 1200.
    for (int i = 0; i < 200; ++i) EXPECT_OK(send(bytes(3 * 88, mark)));
  };
  std::thread other{sender, 1};
  sender(2);
  other.join();
  ASSERT_EQ(wire.size(), 1200u);
  for (size_t i = 0; i < wire.size(); ++i) {
    // Byte 10 is the segment type, after 4 header bytes, the total (4) and the length (2). It has
    // to run 1, 2, 3 without a break.
    ASSERT_EQ(wire[i][10], 1 + i % 3);
    // Compares the sender's mark with that of the first segment in the same group of three:
    // segment 5 with segment 3.
    ASSERT_EQ(wire[i].back(), wire[i - i % 3].back());
  }
}

TEST_F(scp, a_blocked_sender_holds_up_neither_receiving_nor_a_reset_which_ends_its_apdu) {
  open_as_client();
  std::promise<void> blocked, released;
  // A promise can be set once, so a second segment would throw here. The 400 bytes would need
  // five, and the reset must stop the send after the first.
  on_segment = [&] {
    blocked.set_value();
    released.get_future().wait();
  };
  auto sending = std::async(std::launch::async, [this] { return send(bytes(400)); });
  // Makes sure that the sender is inside its output call before the receive and the reset are
  // tried.
  blocked.get_future().wait();
  EXPECT_OK(peer_sends(data));
  EXPECT_OK(reset());
  released.set_value();
  EXPECT_EQ(sending.get(), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(wire.size(), 1u);
  EXPECT_THAT(reported(), ElementsAre(0x10, 0x80));
}

}  // namespace
}  // namespace zarko::test
