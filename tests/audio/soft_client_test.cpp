// The soft audio client's open and its microphone packets, on a media transport without a
// connection. The RTOS layer stays closed, so the event bits that open sets, and the packets that
// the microphone queues, stay for the test to read.
#include "audio/client/soft_client.h"

#include "audio/client/control_block.h"
#include "pri/pri.h"
#include "testbed/session/config.h"
#include "testbed/session/media_end.h"
#include "transport/media/queue.h"
#include "transport/media/zarko_data.h"

namespace zarko::test {
namespace {

TEST(soft_client, open_wakes_its_thread_for_what_was_queued_before_the_callback) {
  start_transport_without_connection();
  std::filesystem::create_directories(root() / "sound");
  write_registry("[SOFTWARE\\Zentrivo\\Zarko]\nSoundFolder = \"" + (root() / "sound").string() +
                 "\"\n");
  ASSERT_OK(soft_hda_client_init(1));
  {
    const auto ctxt = zuvo_pri_ctxt_get(0);
    audio_capabilities& audio = ctxt->negotiated_interop_ctxt.audio_interop_ctxt;
    audio.supported = audio.enable = true;
    audio.encodings.zarko_audio_L16_48k_stereo.supported = true;
  }
  sZUVO_SOFT_HDA_CBLK& cblk = soft_hda_client_cblk();
  uint32_t seen = 0;
  EXPECT_EQ(zuvo_rtos_event_get(cblk.event, soft_hda_packet_arrived, ZUVO_RTOS_OR, seen,
                                ZUVO_RTOS_NO_WAIT),
            ZUVO_ERR_TIMEOUT);

  ASSERT_OK(soft_hda_client_open());
  EXPECT_EQ(cblk.channel, zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO));
  EXPECT_OK(zuvo_rtos_event_get(cblk.event, soft_hda_packet_arrived, ZUVO_RTOS_OR_CLEAR, seen,
                                ZUVO_RTOS_NO_WAIT));
  EXPECT_EQ(seen & soft_hda_packet_arrived, soft_hda_packet_arrived);

  // The next session finds the callback in place, and is woken the same.
  ASSERT_OK(soft_hda_client_open());
  EXPECT_OK(zuvo_rtos_event_get(cblk.event, soft_hda_packet_arrived, ZUVO_RTOS_OR_CLEAR, seen,
                                ZUVO_RTOS_NO_WAIT));
}

// What the microphone puts on the audio channel's transmit queue for one 2,400-byte block.
std::vector<std::string> sent_for_a_block(int32_t channel, uint8_t fill) {
  EXPECT_OK(soft_hda_client_send_audio_input_data(bytes(2400, fill), 0));
  std::vector<std::string> sent;
  while (const desc_ptr packet =
             zuvo_mgmt_zarko_data_queue_get(zuvo_zarko_data_get_tx_queue(channel))) {
    EXPECT_EQ(packet->context(), 0u);
    sent.push_back(to_hex(packet->data().first(packet->chain_length)));
  }
  return sent;
}

// Before a connection the transport's bandwidth stands above every threshold of the coding choice.
TEST(soft_client, microphone_packets_muted_as_pcm_and_as_16k_adpcm_by_their_bytes) {
  start_transport_without_connection();
  const int32_t channel = zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO);
  set_queue_accepting(zuvo_zarko_data_get_tx_queue(channel), true);  // as an open session's
  soft_hda_client_reset_encoder(channel, {.in8 = true, .in16 = true, .in48 = true});
  EXPECT_TRUE(sent_for_a_block(channel, 0x11).empty());

  ASSERT_OK(soft_hda_client_set_audio_input_started_flag(1));
  ASSERT_OK(soft_hda_client_set_audio_input_mute_flag(1));
  // Type 10, the sequence number and the end of the silent stretch, little-endian.
  EXPECT_EQ(sent_for_a_block(channel, 0x11), std::vector<std::string>{"400a0000b004000000000000"});
  EXPECT_EQ(sent_for_a_block(channel, 0x11), std::vector<std::string>{"400a01006009000000000000"});

  // Unmuted at 0 dB: the samples as they came, in two packets of the 1,200-byte MTU.
  ASSERT_OK(soft_hda_client_set_audio_input_mute_flag(0));
  ASSERT_OK(soft_hda_client_set_audio_input_mic_volume(0));
  const std::string samples(2 * 1200, '1');
  EXPECT_EQ(sent_for_a_block(channel, 0x11),
            (std::vector<std::string>{"400a02006009000000000000" + samples,
                                      "400a0300b80b000000000000" + samples}));

  // Without 48 kHz input the block goes at 16 kHz: a fresh coder state (step index 3), then 400
  // samples in 200 bytes of nibbles.
  soft_hda_client_reset_encoder(channel, {.in16 = true});
  const auto adpcm = sent_for_a_block(channel, 0x11);
  ASSERT_EQ(adpcm.size(), 1u);
  EXPECT_EQ(adpcm[0].size(), 2 * (12 + 5 + 200));
  EXPECT_EQ(adpcm[0].substr(0, 2 * 17),
            "40060400100e000000000000"
            "0000000003");
}

}  // namespace
}  // namespace zarko::test
