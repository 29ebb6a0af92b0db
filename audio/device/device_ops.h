// The twelve operations through which the soft audio client reaches the sound hardware. The table
// is bound once, at first use, to the waveform back end (waveform.h); the client calls the front
// functions below.
//
// Statuses: ZUVO_ERR_FAILURE for a device that fails or is not open, ZUVO_ERR_NULL_POINTER for
// close and input_close before anything was bound, ZUVO_ERR_NOT_READY for capture before
// input_init. A write that finds the next buffer still queued gives ZUVO_ERR_PENDING, and one that
// finds the device run dry ZUVO_ERR_UNDERRUN, having taken the data all the same.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// Playback takes 48 kHz stereo in buffers of this size, capture gives 48 kHz mono in blocks of the
// other.
inline constexpr uint32_t audio_output_buffer_bytes = 4800;
inline constexpr uint32_t audio_output_buffer_count = 6;
inline constexpr uint32_t audio_input_buffer_bytes = 2400;
inline constexpr uint32_t audio_input_buffer_count = 6;

// Called on "windows_audio_input" with one full block and its place in the ready ring.
using audio_input_data_cback = eZUVO_ERR (*)(byte_view samples, uint32_t position);

struct sZUVO_AUDIO_DEVICE_OPS {
  eZUVO_ERR (*write)(byte_view bytes, uint32_t& taken);
  eZUVO_ERR (*open)();
  eZUVO_ERR (*close)();
  eZUVO_ERR (*flush)();
  eZUVO_ERR (*pause)();
  eZUVO_ERR (*restart)();
  eZUVO_ERR (*set_volume)(std::span<const int32_t> levels);  // in 1/65,536 dB
  eZUVO_ERR (*input_init)();
  eZUVO_ERR (*input_start)();
  eZUVO_ERR (*input_stop)();
  eZUVO_ERR (*input_close)();
  eZUVO_ERR (*input_register_data_callback)(audio_input_data_cback callback);
};

void zuvo_audio_dev_bind_ops();

eZUVO_ERR zuvo_audio_dev_write(byte_view bytes, uint32_t& taken);  // binds first
eZUVO_ERR zuvo_audio_dev_open();                                   // binds first
eZUVO_ERR zuvo_audio_dev_close();
eZUVO_ERR zuvo_audio_dev_flush();
eZUVO_ERR zuvo_audio_dev_pause();
eZUVO_ERR zuvo_audio_dev_restart();
eZUVO_ERR zuvo_audio_dev_set_volume(std::span<const int32_t> levels);
eZUVO_ERR zuvo_audio_dev_input_init();  // binds first
eZUVO_ERR zuvo_audio_dev_input_start();
eZUVO_ERR zuvo_audio_dev_input_stop();
eZUVO_ERR zuvo_audio_dev_input_close();
eZUVO_ERR zuvo_audio_dev_input_register_data_callback(audio_input_data_cback callback);

}  // namespace zarko
