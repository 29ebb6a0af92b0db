// The soft audio client: the client's end point of audio. It plays what the server sends on the
// session's audio channel (playback.cpp) and sends the microphone back on it (capture.cpp).
//
// The HD-audio manager calls the entry points: init at start-up, open when a session's audio is
// activated, close when the manager stops; the server's microphone commands reach the setters
// through the manager's thread. The host role has counterparts that do nothing.
#pragma once

#include <cstdint>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// A failure makes the manager offer no audio.
eZUVO_ERR soft_hda_client_init(uint8_t enable_audio);
eZUVO_ERR soft_hda_client_open();
eZUVO_ERR soft_hda_client_close();

// The host application's request to silence playback (non-zero) or to let it play again.
eZUVO_ERR soft_hda_client_disable_outgoing_audio(int32_t disable);

// Open's resets of the playback state, one by one.
eZUVO_ERR soft_hda_client_reset_ring();
eZUVO_ERR soft_hda_client_reset_fec();
eZUVO_ERR soft_hda_client_reset_stats();

eZUVO_ERR soft_hda_host_init();
eZUVO_ERR soft_hda_host_open();
eZUVO_ERR soft_hda_host_close();

// ---- The microphone, as the server commands it

eZUVO_ERR soft_hda_client_set_audio_input_started_flag(uint32_t started);
eZUVO_ERR soft_hda_client_set_audio_input_mute_flag(uint32_t mute);
eZUVO_ERR soft_hda_client_set_audio_input_boost_flag(uint32_t boost);
// In 1/65,536 dB.
eZUVO_ERR soft_hda_client_set_audio_input_mic_volume(int32_t level);

// The capture back end's data callback: one block of 48 kHz mono 16-bit samples.
eZUVO_ERR soft_hda_client_send_audio_input_data(byte_view samples, uint32_t position);

}  // namespace zarko
