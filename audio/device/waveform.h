// The waveform back end behind the device operations (device_ops.h): the buffer logic of playback
// and capture above a thin sound device of the platform layer (platform/sound.h).
//
// Playback keeps six 4,800-byte buffers. The client's thread fills them and queues the full ones;
// a device thread of the back end's own plays them in order and marks each one played, and the
// next write takes the played ones back. Capture keeps six 2,400-byte buffers that a second device
// thread fills in turn; full ones go through a ready ring to the thread "windows_audio_input",
// which hands them to the data callback and gives them back to the device. The thread
// "windows_audio_input_renew" and the timer "windows_audio_input_timer" restart capture when the
// set of recorders changes or the recorder fails.
//
// The device is the one that the product key's text values SoundFolder (raw PCM files there) or
// SoundDevice (an ALSA device name) choose, else ALSA's default.
//
// Locks: playback's state belongs to the client's thread but for the played marks and the queued
// count, which are atomic, and one mutex that the device thread shares. Capture's start, stop and
// close serialise on one mutex ("audio input"), and the data callback runs under another, so that
// stopping waits for a block in use.
#pragma once

#include <span>

#include "audio/device/device_ops.h"
#include "platform/sound.h"

namespace zarko {

eZUVO_ERR windows_audio_open();
eZUVO_ERR windows_audio_close();
eZUVO_ERR windows_audio_write(byte_view bytes, uint32_t& taken);
eZUVO_ERR windows_audio_flush();
eZUVO_ERR windows_audio_pause();
eZUVO_ERR windows_audio_restart();
eZUVO_ERR windows_audio_set_volume(std::span<const int32_t> levels);

eZUVO_ERR windows_audio_input_init();
eZUVO_ERR windows_audio_input_start();
eZUVO_ERR windows_audio_input_stop();
eZUVO_ERR windows_audio_input_close();
eZUVO_ERR windows_audio_input_register_data_callback(audio_input_data_cback callback);
// What "windows_audio_input_renew" does when woken: stop and start again, unless capture was
// stopped since the renewal was asked for.
void windows_audio_input_renew();
// No caller in the client.
eZUVO_ERR windows_audio_check_input_device();
uint32_t windows_audio_input_free_buffers();

// The route of the moment.
platform::sound_route audio_sound_route();

// A gain of 10^(level / 65,536 / 20), the level capped at +20 dB.
double audio_gain_of_level(int32_t level);

// trunc(s * gain + 0.5), saturated before it is converted.
int16_t audio_apply_gain(int16_t sample, double gain);

}  // namespace zarko
