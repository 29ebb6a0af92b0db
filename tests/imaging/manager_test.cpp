// The imaging manager of the client, between a session manager and a network that the test plays:
// the channel's life, the exchange with the server, and what it refuses.
#include "config/env.h"
#include "imaging/capabilities.h"
#include "imaging/control/apdu.h"
#include "imaging/imaging.h"
#include "input/ddc/ddc.h"
#include "pri/pri.h"
#include "runtime/rtos.h"
#include "testbed/encoder/encoder.h"
#include "testbed/session/config.h"
#include "tests/imaging/fake_transport.h"
#include "transport/control/control_channels.h"

namespace zarko::test {
namespace {

using namespace img;
using testing::FieldsAre;

constexpr uint32_t fcc_open = ZUVO_MGMT_FCC_EVENT_OPEN;
constexpr uint32_t fcc_reset = ZUVO_MGMT_FCC_EVENT_RESET;
constexpr uint32_t fcc_data = ZUVO_MGMT_FCC_EVENT_RX_DATA;
constexpr uint32_t ufcc_open = ZUVO_MGMT_UFCC_EVENT_OPEN;
constexpr uint32_t ufcc_timeout = ZUVO_MGMT_UFCC_EVENT_OPEN_TIMEOUT;
constexpr uint32_t ufcc_reset = ZUVO_MGMT_UFCC_EVENT_RESET;

// A software peer that offers what the client does.
void negotiate_video(bool standby) {
  video_capabilities video{{.supported = true, .enable = true}};
  video.encodings.supported = true;
  auto& software = video.encodings.zarko_video_3;
  software.supported = true;
  software.ext_caps.cap_sack_enable = {true, true};
  software.ext_caps.cap_standby_mode = {standby, standby};
  // Written straight into the context for index 0, where the manager looks it up. A test can call
  // this again with the channel already open, and the next standby request goes by the new value.
  zuvo_pri_ctxt_get(0)->negotiated_interop_ctxt.video_interop_ctxt = video;
}

// A default parameter block is enough for the handshake. Tests that decode real slices put the
// encoder's own parameters in the CFG instead.
bytes cfg_apdu_bytes() { return encode_apdu(cfg_apdu{}); }

// One display of the given size at (0, 0), in sub-session 1.
bytes quad_dmt_bytes(uint16_t width, uint16_t height) {
  // The size goes in twice: little-endian into the first timing, width at byte 16 and height at
  // byte 36, and again into the display entry. Both have to agree for the layout to describe one
  // display; 0 by 0 gives a layout with none.
  display_layout layout{.subsession_word = 1};
  store_le<uint16_t>(&layout.timings[0].bytes[16], width);
  store_le<uint16_t>(&layout.timings[0].bytes[36], height);
  layout.displays[0] = {0, 0, width, height, 0};
  return encode_apdu(quad_dmt_apdu{layout});
}

// 0xFFFF stands for "nothing came". Zero would not do, because it is the type of a CFG, and with
// this value a comparison with an expected type fails instead of reading an empty optional.
uint32_t type_of(const std::optional<bytes>& apdu) { return apdu ? apdu_type(*apdu) : 0xFFFF; }

// A hook that runs on "mgmt_img": the test's way to know that what it posted before has been
// handled, or to hold the thread up.
class barrier_hooks final : public soft_img_hooks {
 public:
  // The argument is recorded and announced before the wait, so pass() can return while the thread
  // is still held here. The wait gives up the mutex, which lets pass() and hold() in meanwhile.
  void soft_img_decoder_msg(uint64_t argument) override {
    std::unique_lock lock{mutex_};
    reached_ = argument;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
  }

  // Compares for equality, not for "at least": a later message that overwrites the value first
  // would make this miss it. Callers therefore wait for one number before they post a different
  // one.
  bool pass(uint64_t argument) {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, patience, [&] { return reached_ == argument; });
  }

  // Holding stops nothing by itself; the thread blocks at the next message that reaches the hook.
  // To be sure that it is stuck, post a message after hold(true) and wait for it with pass().
  void hold(bool holding) {
    const std::scoped_lock lock{mutex_};
    holding_ = holding;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Serves both directions, the hook waking pass() and hold() waking the hook, hence notify_all
  // throughout.
  std::condition_variable changed_;
  uint64_t reached_ = 0;
  bool holding_ = false;
};

class manager : public testing::Test {
 protected:
  void SetUp() override { start(role::client); }

  // Takes the role so that a derived fixture can bring up the same stack as a host; the device
  // family given to zuvo_pri_init has to match it.
  void start(role as) {
    start_runtime(as);
    ASSERT_OK(zuvo_pri_init(as == role::client ? ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT
                                               : ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST));
    start_env();
    ASSERT_OK(zuvo_mgmt_ddc_init());
    zuvo_mgmt_img_set_host_hooks(hooks);
    ASSERT_OK(zuvo_mgmt_img_init(network, 1));
    zuvo_rtos_open();
  }

  void open() {
    ASSERT_OK(zuvo_mgmt_img_open(0, [this](uint32_t, uint32_t events, eZUVO_DISCONNECT_CAUSE) {
      const std::scoped_lock lock{mutex_};
      reports_.push_back(events);
      changed_.notify_all();
    }));
    // The manager connects on its own thread, and a link has no callback to raise events on until
    // it has. Waiting for the UFCC covers both links, as the FCC is connected first. Counting from
    // connects_ lets a test open a second session.
    ASSERT_TRUE(wait_until([this] { return network.ufcc_link.connects() == connects_ + 1; }));
    ++connects_;
  }

  // Consumes both reports on the way, so that a test starts with an empty list and the next report
  // is one that it caused itself.
  void open_and_activate() {
    open();
    network.fcc_link.raise(fcc_open);
    network.ufcc_link.raise(ufcc_open);
    ASSERT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_OPEN);
    ASSERT_OK(zuvo_mgmt_img_activate(0));
    ASSERT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_ACTIVE);
  }

  // Through CFG and QUAD_DMT to a running decoder.
  void run_codec() {
    network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
    ASSERT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
    network.fcc_link.deliver(quad_dmt_bytes(64, 64), fcc_data);
    ASSERT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
    ASSERT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_RUNNING"));
  }

  // Takes the oldest report, so successive calls also check the order. Returns 0 when none comes
  // in time, which matches none of the events that the tests expect.
  uint32_t next_report() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, patience, [this] { return !reports_.empty(); })) return 0;
    const uint32_t report = reports_.front();
    reports_.pop_front();
    return report;
  }

  // Waits for the manager to have handled everything posted before.
  void settle() {
    // Each barrier has a new number, starting at 1, because pass() would accept an old number at
    // once and reached_ starts at 0. Messages are handled in the order of posting, so once this
    // one is through, the earlier ones are too.
    ASSERT_OK(zuvo_mgmt_img_rcv_orsen5500_event(++barriers_));
    ASSERT_TRUE(hooks->pass(barriers_));
  }

  // A copy that leaves the reports in place, for checking that nothing has been reported so far.
  std::vector<uint32_t> reports() {
    const std::scoped_lock lock{mutex_};
    return {reports_.begin(), reports_.end()};
  }

  // The manager and its thread last as long as the process.
  fake_transport& network = *new fake_transport;
  std::shared_ptr<barrier_hooks> hooks = std::make_shared<barrier_hooks>();

 private:
  uint64_t barriers_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint32_t> reports_;
  int connects_ = 0;
};

TEST_F(manager, opens_with_both_control_channels_and_resets_once_both_have_closed) {
  open();
  EXPECT_EQ(network.fcc_link.connects(), 1);
  network.fcc_link.raise(fcc_open);
  network.ufcc_link.raise(ufcc_open);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_OPEN);
  ASSERT_OK(zuvo_mgmt_img_activate(0));
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_ACTIVE);

  ASSERT_OK(zuvo_mgmt_img_reset(0));
  EXPECT_TRUE(wait_until([this] { return network.ufcc_link.disconnects() == 1; }));
  EXPECT_EQ(network.fcc_link.disconnects(), 1);
  network.fcc_link.raise(fcc_reset);
  // The log line proves that the FCC's closing has been handled. Without it the empty list below
  // could just mean that the thread had not got that far.
  EXPECT_TRUE(log_contains("RESET: FCC reset"));
  EXPECT_TRUE(reports().empty());
  network.ufcc_link.raise(ufcc_reset);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_RESET);

  open();  // the next session
  EXPECT_EQ(network.fcc_link.connects(), 2);
}

TEST_F(manager, an_open_time_out_ends_the_launch_once_and_closes_the_other_channel) {
  open();
  network.fcc_link.raise(fcc_open);
  network.ufcc_link.raise(ufcc_timeout);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_OPEN_TIMEOUT);
  EXPECT_TRUE(wait_until([this] { return network.fcc_link.disconnects() == 1; }));
  network.fcc_link.raise(fcc_reset);  // the end of what was given up says nothing more

  ASSERT_OK(zuvo_mgmt_img_reset(0));
  // Had the late FCC reset produced a report, it would be found here in place of RESET. Both
  // channels are closed already, so RESET comes without any further channel event.
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_RESET);
  // The channel that timed out never opened, so it is not disconnected either.
  EXPECT_EQ(network.ufcc_link.disconnects(), 0);
  open();
}

TEST_F(manager, a_reset_in_the_handshake_closes_it_and_waits_for_it) {
  open();
  network.fcc_link.raise(fcc_open);
  ASSERT_OK(zuvo_mgmt_img_reset(0));
  EXPECT_TRUE(wait_until([this] { return network.ufcc_link.disconnects() == 1; }));
  EXPECT_EQ(network.fcc_link.disconnects(), 1);
  network.fcc_link.raise(fcc_reset);
  network.ufcc_link.raise(ufcc_timeout);  // in RESET, as good as closed
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_RESET);
  open();
  network.fcc_link.raise(fcc_open);
  network.ufcc_link.raise(ufcc_open);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_OPEN);
}

TEST_F(manager, answers_the_servers_configuration_and_layout) {
  // 45 is 0x2D, which comes back as the word 2d000000 right after the type in the CFG's
  // acknowledgement: the fields are little-endian, while the type before them is big-endian.
  set_key("zarko.minimum_image_quality", 45);
  open_and_activate();
  // For a software peer, as is negotiated here, the monitors do not matter.
  const sZUVO_DISPLAY_TOPOLOGY shown{0, 0, 64, 64};
  ASSERT_OK(zuvo_mgmt_img_set_topology({&shown, 1}));

  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  // The CFG draws two messages, first the topology (type 0x0a) and then the acknowledgement. An
  // entry takes 16 bytes: x, y, width and height (64 is 4000 in little-endian) and a last word.
  // The 48 zero bytes are three more entries, unused.
  EXPECT_EQ(network.fcc_link.next_sent(),
            hex("0000000a 00000000 00000000 4000 4000 00000000" + std::string(2 * 48, '0')));
  const std::optional ack = network.fcc_link.next_sent();
  ASSERT_TRUE(ack);
  EXPECT_EQ(to_hex(*ack),
            "00000001"
            "2d000000"
            "50000000"
            "00000000"
            "00000000"
            "4000"
            "4000"
            "00000000" +
                std::string(2 * 48, '0'));

  const bytes dmt = quad_dmt_bytes(64, 64);
  network.fcc_link.deliver(dmt, fcc_data);
  bytes echoed = dmt;
  // The acknowledgement is the layout without the four bytes at offset 8, under its own type. Byte
  // 3 is the low byte of the big-endian type and lies before the cut, so its index still holds.
  echoed.erase(echoed.begin() + 8, echoed.begin() + 12);
  echoed[3] = MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK;
  EXPECT_EQ(network.fcc_link.next_sent(), echoed);
  EXPECT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_RUNNING"));
  // The layout is what the host application showed, so it is not pushed.
  EXPECT_TRUE(network.fcc_link.nothing_sent());
}

TEST_F(manager, a_layout_that_the_decoder_refuses_leaves_it_off_and_is_acknowledged) {
  open_and_activate();
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  ASSERT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
  // A width of 5000 is more than the decoder takes. The server gets its acknowledgement all the
  // same, and only the log and the codec's state tell the two outcomes apart.
  network.fcc_link.deliver(quad_dmt_bytes(5000, 64), fcc_data);
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  EXPECT_TRUE(log_contains("ERROR: CODEC was unable to RUN!"));
  EXPECT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_INVALID"));

  // The next exchange starts over.
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
  network.fcc_link.deliver(quad_dmt_bytes(64, 64), fcc_data);
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  EXPECT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_RUNNING"));
}

// The server may begin before the session is active, but not before the channel is open.
TEST_F(manager, a_configuration_is_answered_once_open_and_a_layout_without_displays_is_too) {
  open();
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  // Lets the thread get past the CFG first; otherwise "nothing sent" would hold merely because
  // nothing had been looked at yet.
  settle();
  EXPECT_TRUE(network.fcc_link.nothing_sent());
  EXPECT_TRUE(log_contains("INIT: Received FCC data. (Unhandled case)"));

  network.fcc_link.raise(fcc_open);
  network.ufcc_link.raise(ufcc_open);
  ASSERT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_OPEN);
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);

  const bytes dmt = quad_dmt_bytes(0, 0);
  network.fcc_link.deliver(dmt, fcc_data);
  const std::optional ack = network.fcc_link.next_sent();
  ASSERT_TRUE(ack);
  // Type 3, the four bytes that followed the type in the request, and 288 zero bytes, since a
  // layout of size 0 by 0 at (0, 0) has nothing else in it.
  EXPECT_EQ(to_hex(*ack), "00000003" + to_hex({dmt.data() + 4, 4}) + std::string(2 * 288, '0'));
  EXPECT_TRUE(log_contains("dmt_process: No active display detected."));
  EXPECT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_DISABLED"));
}

TEST_F(manager, a_new_layout_while_the_decoder_is_busy_waits_and_only_the_latest_counts) {
  open_and_activate();
  run_codec();
  // A held slice counts as queued but cannot be taken, so the decoder cannot run its queue empty
  // and the CFG leaves it in CODEC_DISABLE_PENDING.
  network.hold_slices(1);
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  EXPECT_TRUE(log_contains("CODEC: State change from CODEC_RUNNING to CODEC_DISABLE_PENDING"));
  network.fcc_link.deliver(quad_dmt_bytes(32, 32), fcc_data);
  settle();
  EXPECT_TRUE(network.fcc_link.nothing_sent());

  // Setting the count also runs the slice callback, which is what makes the manager look again and
  // find the queue empty.
  network.hold_slices(0);
  const std::optional answer = network.fcc_link.next_sent();
  ASSERT_TRUE(answer);
  EXPECT_EQ(apdu_type(*answer), MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  // Eight bytes precede the first timing in the acknowledgement, and the width is at byte 16 of
  // it. Reading 32 shows that the answer is to the new layout and not to the 64 by 64 one from
  // run_codec().
  EXPECT_EQ(load_le<uint16_t>(&(*answer)[8 + 16]), 32);
  settle();
  EXPECT_TRUE(network.fcc_link.nothing_sent());
}

TEST_F(manager, a_reset_while_the_decoder_is_busy_ends_when_it_is_idle) {
  open_and_activate();
  run_codec();
  network.hold_slices(1);
  ASSERT_OK(zuvo_mgmt_img_reset(0));
  network.fcc_link.raise(fcc_reset);
  network.ufcc_link.raise(ufcc_reset);
  // Both channels have closed by now, so the held slice is the only thing left that keeps RESET
  // from being reported.
  settle();
  EXPECT_TRUE(reports().empty());
  network.hold_slices(0);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_RESET);
}

TEST_F(manager, drops_what_only_a_server_is_sent_and_what_is_cut_short) {
  open_and_activate();
  const bytes server_bound[] = {
      encode_apdu(quad_cfg_ack_apdu{}), encode_apdu(quad_dmt_ack_apdu{}),
      encode_apdu(topology_apdu{}),
      hex("00000000" + std::string(2 * 40, '0')),  // a CFG that is too short
  };
  for (const bytes& apdu : server_bound) network.fcc_link.deliver(apdu, fcc_data);
  // The log prints types in decimal, so the topology, 0x0a on the wire, appears as 10. The short
  // CFG is 4 bytes of type and 40 of body, hence the 44 below.
  EXPECT_TRUE(log_contains("CODEC (state 1): Discarding FCC apdu 1."));
  EXPECT_TRUE(log_contains("CODEC (state 1): Discarding FCC apdu 3."));
  EXPECT_TRUE(log_contains("CODEC (state 1): Discarding FCC apdu 10."));
  EXPECT_TRUE(log_contains("MGMT_IMG_APDU_TYPE_CFG is too short (44 bytes)"));

  // Its tail would look like a CFG of its own.
  bytes too_long = encode_apdu(topology_apdu{});
  // Padded to exactly largest_apdu, so that what lies beyond it is a complete, valid CFG. If the
  // rest were left in the link after the first read, the next read would return that CFG and the
  // manager would answer it.
  too_long.resize(largest_apdu);
  const bytes cfg = cfg_apdu_bytes();
  too_long.insert(too_long.end(), cfg.begin(), cfg.end());
  network.fcc_link.deliver(too_long, fcc_data);
  // Signals data without delivering any, to give the manager the chance to pick up a leftover tail
  // if there is one.
  network.fcc_link.raise(fcc_data);
  settle();
  EXPECT_TRUE(network.fcc_link.nothing_sent());
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
}

TEST_F(manager, a_standby_request_says_whether_it_went_out) {
  negotiate_video(false);
  open_and_activate();
  EXPECT_EQ(zuvo_mgmt_img_request_standby(standby_request::start), ZUVO_ERR_NOT_SUPPORTED);

  // Changed after the channel has opened: the request goes by what is negotiated at the time of
  // the call.
  negotiate_video(true);
  ASSERT_OK(zuvo_mgmt_img_request_standby(standby_request::stop));
  EXPECT_EQ(network.fcc_link.next_sent(), hex("00000019 00000001"));
  network.fcc_link.set_send_status(ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_img_request_standby(standby_request::start), ZUVO_ERR_NOT_READY);
  // The link still refuses to send with NOT_READY, so FAILURE shows that a value out of range is
  // turned down before anything is sent.
  EXPECT_EQ(zuvo_mgmt_img_request_standby(standby_request{2}), ZUVO_ERR_FAILURE);

  network.fcc_link.deliver(hex("0000001a 00000000"), fcc_data);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_STANDBY_ON);
  // The value 2 is only logged. The next report is the OFF of the reply after it, which shows that
  // this one raised none.
  network.fcc_link.deliver(hex("0000001a 00000002"), fcc_data);
  network.fcc_link.deliver(hex("0000001a 00000001"), fcc_data);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_STANDBY_OFF);
  EXPECT_TRUE(log_contains("Invalid MGMT_IMG_APDU_TYPE_STANDBY_REPLY value type[2] received!"));
}

// However long the thread is held up, the reset and the channels' reports of closing get through.
TEST_F(manager, a_full_queue_loses_no_event_that_a_reset_waits_for) {
  open_and_activate();
  run_codec();
  hooks->hold(true);
  ASSERT_OK(zuvo_mgmt_img_rcv_orsen5500_event(1000));
  // Only now is the thread known to be inside the hook, where it takes nothing more from the
  // queue. Filling it any earlier would race with the thread emptying it.
  ASSERT_TRUE(hooks->pass(1000));
  eZUVO_ERR status = ZUVO_SUCCESS;
  // The limit of 600 is there to end the loop should the queue never fill; the assertion after it
  // then fails.
  for (int message = 0; message < 600 && status == ZUVO_SUCCESS; ++message) {
    status = zuvo_mgmt_img_rcv_orsen5500_event(1001);
  }
  ASSERT_EQ(status, ZUVO_ERR_FAILURE);  // full
  // Has to succeed although the queue has just refused a message. The two channel events are
  // raised in the same state, and losing any of the three would leave RESET unreported.
  ASSERT_OK(zuvo_mgmt_img_reset(0));
  network.fcc_link.raise(fcc_reset);
  network.ufcc_link.raise(ufcc_reset);
  hooks->hold(false);
  EXPECT_EQ(next_report(), ZUVO_MGMT_IMG_EVENT_RESET);
}

class host_manager : public manager {
 protected:
  // Replaces the base's SetUp instead of calling it, because that would start the runtime as a
  // client.
  void SetUp() override { start(role::host); }
};

TEST_F(host_manager, drops_what_only_a_client_is_sent) {
  open_and_activate();
  // With a software peer the host starts the exchange at once.
  EXPECT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_CFG);
  network.fcc_link.deliver(cfg_apdu_bytes(), fcc_data);
  network.fcc_link.deliver(quad_dmt_bytes(64, 64), fcc_data);
  // The host is in state 3 here, having sent its CFG, where the client discards in state 1. Types
  // 0 and 2 are the CFG and the layout, which the client tests see answered.
  EXPECT_TRUE(log_contains("CODEC (state 3): Discarding FCC apdu 0."));
  EXPECT_TRUE(log_contains("CODEC (state 3): Discarding FCC apdu 2."));
  settle();
  EXPECT_TRUE(network.fcc_link.nothing_sent());
}

// Slices from the test bed's encoder, through the image service and the decoder.
class decoding : public manager {
 protected:
  void SetUp() override {
    manager::SetUp();
    open_and_activate();
    // The decoder has to work with the parameters that the encoder used, so the CFG carries the
    // test bed's and not the defaults.
    const parameter_block parameters = pack_parameter_block(testbed::encoder_parameters());
    network.fcc_link.deliver(encode_apdu(cfg_apdu{parameters}), fcc_data);
    ASSERT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
    // The same size as the picture from noise(), and the same sub-session, 1, that send_slice()
    // puts into its packets.
    network.fcc_link.deliver(quad_dmt_bytes(64, 64), fcc_data);
    ASSERT_EQ(type_of(network.fcc_link.next_sent()), MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
    ASSERT_TRUE(log_contains("CODEC: State change from CODEC_DMT_EXCHANGE to CODEC_RUNNING"));
  }

  void send_slice(uint8_t slice_id) {
    const std::optional slice = coder_.next_slice();
    ASSERT_TRUE(slice);
    // A tag holds both context words, word0 in its low 32 bits and word1 in its high 32. The
    // sequence number runs on from slice to slice, as a gap would look like a lost packet and hold
    // the next slice back.
    for (const auto& [tag, payload] : testbed::to_packets(
             *slice, {.slice_id = slice_id, .subsession_id = 1, .ack_request = true})) {
      network.receive_packet(image_packet_desc(seq_num_++, static_cast<uint32_t>(tag),
                                               static_cast<uint32_t>(tag >> 32), payload));
    }
  }

  // The next SLICE_ACK's newest pair.
  std::optional<slice_ack_apdu::pair> next_acknowledged() {
    // Skips whatever else goes out on the UFCC. The loop ends with nothing once no message has
    // come within the test's patience.
    while (const std::optional apdu = network.ufcc_link.next_sent()) {
      const std::optional parsed = parse_apdu(*apdu);
      if (parsed && std::holds_alternative<slice_ack_apdu>(*parsed)) {
        return std::get<slice_ack_apdu>(*parsed).pairs[0];
      }
    }
    return std::nullopt;
  }

  // Noise, which takes several frames to become exact.
  static testbed::picture noise() {
    testbed::picture image = testbed::picture::filled(64, 64);
    const bytes values = random_bytes(image.pixels.size() * 3, 7);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      // Three random bytes make one pixel, from the high byte down: pixel 1 takes values 3, 4 and
      // 5. A picture that is not exact after one frame leaves the encoder something for the second
      // slice that a test sends.
      image.pixels[i] = values[3 * i] << 16 | values[3 * i + 1] << 8 | values[3 * i + 2];
    }
    return image;
  }

  testbed::encoder coder_{noise()};
  uint16_t seq_num_ = 0;
};

TEST_F(decoding, each_slice_is_decoded_and_acknowledged) {
  send_slice(0);
  EXPECT_THAT(next_acknowledged(), testing::Optional(FieldsAre(0, slice_state::decoded)));
}

// The queue fills while the thread is held up; a slice that comes then is not left undecoded.
TEST_F(decoding, a_slice_announced_into_a_full_queue_is_decoded_all_the_same) {
  send_slice(0);
  // Takes the first acknowledgement out of the way, so that the one read at the end can only
  // concern what happened after the queue filled.
  ASSERT_THAT(next_acknowledged(), testing::Optional(FieldsAre(0, slice_state::decoded)));
  hooks->hold(true);
  ASSERT_OK(zuvo_mgmt_img_rcv_orsen5500_event(1000));
  ASSERT_TRUE(hooks->pass(1000));
  eZUVO_ERR status = ZUVO_SUCCESS;
  for (int message = 0; message < 600 && status == ZUVO_SUCCESS; ++message) {
    status = zuvo_mgmt_img_rcv_orsen5500_event(1001);
  }
  ASSERT_EQ(status, ZUVO_ERR_FAILURE);
  // The slice callback runs on the test's thread inside receive_packet(), while the manager's is
  // held. Its message finds no room, so the slice must be noticed some other way once the thread
  // goes on.
  send_slice(1);
  hooks->hold(false);
  EXPECT_THAT(next_acknowledged(), testing::Optional(FieldsAre(1, slice_state::decoded)));
}

}  // namespace
}  // namespace zarko::test
