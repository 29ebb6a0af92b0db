// The soft audio client's open, on a media transport without a connection. The RTOS layer stays
// closed, so the event bits that open sets stay set for the test to read.
#include "audio/client/soft_client.h"

#include "audio/client/control_block.h"
#include "pri/pri.h"
#include "tests/support/config.h"
#include "tests/support/media_end.h"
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

}  // namespace
}  // namespace zarko::test
