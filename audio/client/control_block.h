// The soft audio client's one control block, shared by playback (playback.cpp), the microphone
// (capture.cpp) and the compressed stream's receive service (stream_service.cpp).
//
// Threads: "soft_hda_client" runs the pump and calls the output device under `pump_mutex`, which
// open and close take for their resets and their calls of the device. The capture thread
// "windows_audio_input" owns the microphone's coder; the flags and the gain that "mgmt_hda"
// writes, and the MTU that the transport writes, are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/client/playback_pump.h"
#include "audio/codec/adpcm.h"
#include "runtime/desc.h"
#include "runtime/rtos.h"
#include "transport/media/zarko_data.h"

namespace zarko {

enum soft_hda_event_bit : uint32_t {
  soft_hda_packet_arrived = 0x1,
  soft_hda_disable_output = 0x10,
  soft_hda_enable_output = 0x20,
  soft_hda_timer = 0x1000,
};

// Which input encodings the session may use for the microphone.
struct input_encodings {
  bool in8 = false;   // 8 kHz ADPCM
  bool in16 = false;  // 16 kHz ADPCM
  bool in48 = false;  // 48 kHz PCM

  bool any() const { return in8 || in16 || in48; }
};

inline constexpr uint32_t mic_default_mtu = 1200;
inline constexpr size_t mic_decimated_size = 1024;

struct microphone_state {
  // Written by the server's commands and the transport, read at every block.
  std::atomic<uint32_t> mtu = mic_default_mtu;
  std::atomic<uint32_t> mute = 0;
  std::atomic<uint32_t> boost = 0;
  std::atomic<double> gain = 0.0;  // until the first volume command
  std::atomic<uint32_t> input_on = 0;

  // Set by open for the session.
  std::atomic<int32_t> channel = -1;
  std::atomic<uint32_t> encodings_word = 0;  // input_encodings, packed

  // The capture thread's own; reset by open under `coder_mutex`.
  std::mutex coder_mutex;
  uint32_t payload_type = 10;
  std::array<int16_t, mic_decimated_size> decimated{};
  int32_t decimated_count = 0;
  int32_t phase = 0;
  int32_t accumulator = 0;
  sZUVO_AUDIO_ADPCM_STATE coder;
  uint16_t send_sequence = 0;
  uint32_t send_timestamp = 0;
  uint32_t reported_type = 0;  // 0: none yet
};

struct sZUVO_SOFT_HDA_CBLK {
  sZUVO_RTOS_EVENT event = zuvo_rtos_event_create("soft_hda_event");
  rtos_timer_ptr timer;
  std::atomic<int32_t> channel = -1;  // the session's audio channel
  std::atomic<bool> output_open = false;
  std::mutex pump_mutex;
  playback_pump pump;
  microphone_state mic;
};

sZUVO_SOFT_HDA_CBLK& soft_hda_client_cblk();

// Open's part for the microphone: new coder, the session's channel and encodings.
void soft_hda_client_reset_encoder(int32_t channel, input_encodings encodings);

// The microphone's payload type for the next block (capture.cpp), from the transmit queue, the
// smaller of the transport's two bandwidths and the usable encodings; enable = false for none.
void choose_input_payload_type(uint32_t& type, bool& enable, input_encodings usable,
                               media_queue_status queue, double bandwidth);

// Registered with the transport at init.
void data_mtu_callback(uint32_t pri, uint32_t payload_size);

// The receive service of the compressed stream's channel.
eZUVO_ERR mgmt_zarko_data_rx_service_audio(desc_ptr packet, desc_ptr& deliver, uint32_t& lost);

}  // namespace zarko
