// The HD-audio manager's state machine, one message at a time, on a media transport without a
// connection. The RTOS layer stays closed, so what the machine posts stays on its queue for the
// test to read.
#include "audio/manager/manager.h"

#include "audio/hda.h"
#include "pri/pri.h"
#include "testbed/session/config.h"
#include "testbed/session/media_end.h"
#include "transport/control/control_channels.h"
#include "transport/media/zarko_data.h"

namespace zarko::test {
namespace {

using namespace hda;

class hda_states : public testing::Test {
 protected:
  void SetUp() override {
    start_transport_without_connection();
    ASSERT_OK(zuvo_mgmt_fcc_init());
    cblk.session.set(
        [this](uint32_t, uint32_t events, eZUVO_DISCONNECT_CAUSE) { reported.push_back(events); });
  }

  void take(eZUVO_MGMT_HDA_EVENT event, uint32_t times = 1) {
    for (uint32_t i = 0; i < times; ++i) mgmt_hda_process_message(cblk, {event, 0});
  }
  eZUVO_MGMT_HDA_STATE state() const { return cblk.pris[0].state; }

  // What the machine posted to its own queue, taken off it.
  std::vector<eZUVO_MGMT_HDA_EVENT> posted() {
    std::vector<eZUVO_MGMT_HDA_EVENT> events;
    while (const auto msg = zuvo_msg_queue_get(cblk.queue, ZUVO_RTOS_NO_WAIT)) {
      events.push_back(msg->event);
    }
    return events;
  }

  void open_to_inactive() {
    take(EVENT_HDA_OPEN);
    EXPECT_EQ(state(), MGMT_HDA_STATE_CONNECTING);
    take(EVENT_HDA_FCC_OPEN);
    EXPECT_EQ(state(), MGMT_HDA_STATE_INACTIVE);
  }

  sZUVO_MGMT_HDA_CBLK& cblk = mgmt_hda_get_cblk();
  std::vector<uint32_t> reported;
};

TEST_F(hda_states, receive_events_before_activation_are_replayed_one_message_each) {
  open_to_inactive();
  EXPECT_EQ(reported, (std::vector<uint32_t>{ZUVO_MGMT_HDA_CBACK_OPEN}));
  // More than a byte could count.
  take(EVENT_HDA_FCC_RX_DATA, 260);
  EXPECT_TRUE(posted().empty());
  take(EVENT_HDA_ACTIVATE);
  EXPECT_EQ(state(), MGMT_HDA_STATE_ACTIVE);
  EXPECT_EQ(reported.back(), ZUVO_MGMT_HDA_CBACK_ACTIVE);
  EXPECT_EQ(posted(), std::vector<eZUVO_MGMT_HDA_EVENT>(260, EVENT_HDA_FCC_RX_DATA));
  EXPECT_EQ(cblk.pris[0].rx_pending, 0u);
}

TEST_F(hda_states, a_reset_forgets_what_was_counted_for_the_next_session) {
  open_to_inactive();
  take(EVENT_HDA_FCC_RX_DATA, 3);
  take(EVENT_HDA_RESET);
  EXPECT_EQ(state(), MGMT_HDA_STATE_RESET_PENDING);
  // The channel never got past its handshake here, so it reports its reset at once.
  EXPECT_EQ(posted(), std::vector{EVENT_HDA_FCC_RESET});
  take(EVENT_HDA_FCC_RESET);
  EXPECT_EQ(state(), MGMT_HDA_STATE_INIT);
  EXPECT_EQ(reported.back(), ZUVO_MGMT_HDA_CBACK_RESET);

  // The next session, as far as this transport can take it without a connection: its channel
  // opens and it is activated with nothing received.
  cblk.pris[0].state = MGMT_HDA_STATE_INACTIVE;
  take(EVENT_HDA_ACTIVATE);
  EXPECT_EQ(state(), MGMT_HDA_STATE_ACTIVE);
  EXPECT_TRUE(posted().empty());
}

TEST_F(hda_states, a_reset_before_the_channel_opened_ends_with_the_next_message) {
  // In INIT at once, staying there.
  take(EVENT_HDA_RESET);
  EXPECT_EQ(state(), MGMT_HDA_STATE_INIT);
  EXPECT_EQ(reported, (std::vector<uint32_t>{ZUVO_MGMT_HDA_CBACK_RESET}));

  // In CONNECTING: nothing until the next message, of any kind.
  take(EVENT_HDA_OPEN);
  take(EVENT_HDA_RESET);
  EXPECT_EQ(state(), MGMT_HDA_STATE_RESET_PENDING);
  EXPECT_EQ(reported.size(), 1u);
  take(EVENT_HDA_CODEC_CMD);
  EXPECT_EQ(state(), MGMT_HDA_STATE_INIT);
  EXPECT_EQ(reported,
            (std::vector<uint32_t>{ZUVO_MGMT_HDA_CBACK_RESET, ZUVO_MGMT_HDA_CBACK_RESET}));
}

// Each bit of the control channel's notice queues its own event and logs its own whole line; a bit
// that is not set does neither. All four at once are queued and logged in this order.
TEST_F(hda_states, the_channels_notice_queues_and_logs_each_bit_that_it_sets) {
  const struct {
    uint32_t bit;
    eZUVO_MGMT_HDA_EVENT event;
    const char* line;
  } bits[] = {
      {ZUVO_MGMT_FCC_EVENT_OPEN, EVENT_HDA_FCC_OPEN,
       "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN [pri=0]"},
      {ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT, EVENT_HDA_FCC_OPEN_TIMEOUT,
       "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT [pri=0]"},
      {ZUVO_MGMT_FCC_EVENT_RX_DATA, EVENT_HDA_FCC_RX_DATA,
       "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RX_DATA [pri=0]"},
      {ZUVO_MGMT_FCC_EVENT_RESET, EVENT_HDA_FCC_RESET,
       "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RESET [pri=0]"},
  };
  // The lines that a notice added to the log.
  const auto logged_by = [](uint32_t events) {
    const size_t before = log_so_far().size();
    mgmt_hda_fcc_callback(0, events);
    return log_so_far().substr(before);
  };
  const auto queuing_lines = [](const std::string& log) {
    size_t count = 0;
    for (size_t at = 0; (at = log.find("queuing", at)) != std::string::npos; ++at) ++count;
    return count;
  };

  uint32_t all = 0;
  std::vector<eZUVO_MGMT_HDA_EVENT> in_order;
  for (const auto& each : bits) {
    SCOPED_TRACE(each.line);
    const std::string added = logged_by(each.bit);
    EXPECT_EQ(posted(), std::vector{each.event});
    EXPECT_NE(added.find(each.line), std::string::npos);
    EXPECT_EQ(queuing_lines(added), 1u);
    all |= each.bit;
    in_order.push_back(each.event);
  }

  const std::string added = logged_by(all);
  EXPECT_EQ(posted(), in_order);
  EXPECT_EQ(queuing_lines(added), std::size(bits));
  size_t at = 0;
  for (const auto& each : bits) {
    at = added.find(each.line, at);
    ASSERT_NE(at, std::string::npos) << each.line;
  }
}

TEST_F(hda_states, without_a_sound_device_the_client_offers_no_audio_but_standby) {
  write_registry("[SOFTWARE\\Zentrivo\\Zarko]\nSoundDevice = \"no such device\"\n");
  ASSERT_OK(zuvo_mgmt_hda_init());
  EXPECT_TRUE(log_contains("zuvo_mgmt_hda_init: soft_hda_client_init() failed."));
  const audio_capabilities audio = zuvo_pri_ctxt_get(0)->local_interop_ctxt.audio_interop_ctxt;
  EXPECT_FALSE(audio.supported || audio.enable || audio.encodings.supported);
  EXPECT_FALSE(audio.encodings.zarko_audio_1.supported);
  EXPECT_FALSE(audio.encodings.zarko_audio_L16_48k_stereo.supported);
  EXPECT_FALSE(audio.encodings.zarko_audio_adpcm_16k_mono.supported);
  EXPECT_TRUE(is_enabled(audio.encodings.zarko_audio_1.ext_caps.cap_standby_mode));
  EXPECT_TRUE(is_enabled(audio.encodings.zarko_audio_adpcm_8k_mono.ext_caps.cap_standby_mode));
  // Once is enough: a second start-up would register the thread again.
  EXPECT_EQ(zuvo_mgmt_hda_init(), ZUVO_ERR_FAILURE);
}

}  // namespace
}  // namespace zarko::test
