// The soft audio client's playback: start-up, a session's open and the manager's close, and the
// thread "soft_hda_client" that the channel's first queued packet wakes.
//
// After a silence the first packet pauses the device, and 240 ms of audio gather before it plays
// again; while it plays the pump runs at least every 25 ms as long as audio is buffered.
#include <utility>

#include "audio/client/control_block.h"
#include "audio/client/soft_client.h"
#include "audio/device/device_ops.h"
#include "config/perf_mon.h"
#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "transport/media/zarko_data.h"

namespace zarko {
namespace {

constexpr uint32_t prime_ms = 240;
constexpr uint32_t playing_ms = 25;
constexpr uint32_t idle_ms = 800;

constexpr sZUVO_AUDIO_DEVICE_OPS device{
    .write = zuvo_audio_dev_write,
    .open = zuvo_audio_dev_open,
    .close = zuvo_audio_dev_close,
    .flush = zuvo_audio_dev_flush,
    .pause = zuvo_audio_dev_pause,
    .restart = zuvo_audio_dev_restart,
    .set_volume = zuvo_audio_dev_set_volume,
    .input_init = zuvo_audio_dev_input_init,
    .input_start = zuvo_audio_dev_input_start,
    .input_stop = zuvo_audio_dev_input_stop,
    .input_close = zuvo_audio_dev_input_close,
    .input_register_data_callback = zuvo_audio_dev_input_register_data_callback,
};

immortal<sZUVO_SOFT_HDA_CBLK> cblk;

// Which channels already have our receive callback (12 and 13), and channel 12 our service. They
// stay registered for the life of the process, so a later session finds them in place.
std::array<std::atomic<bool>, 2> callback_registered{};
std::atomic<bool> service_registered = false;

// ---- The session's audio, from the negotiated record

struct session_audio {
  bool enabled = false;
  eZUVO_ZARKO_DATA_MEDIA_CHAN channel = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO;
  bool parity = false;
  input_encodings inputs;
};

session_audio negotiated_audio() {
  const auto ctxt = zuvo_pri_ctxt_get(0);
  const audio_capabilities& part = ctxt->negotiated_interop_ctxt.audio_interop_ctxt;
  const auto& c = part.encodings;
  session_audio audio;
  if (!part.enabled()) return audio;
  if (c.zarko_audio_1.supported) {
    audio.enabled = true;
    audio.channel = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS;
  } else {
    audio.enabled = c.zarko_audio_adpcm_16k_mono.supported ||
                    c.zarko_audio_adpcm_48k_stereo.supported ||
                    c.zarko_audio_adpcm_8k_mono.supported || c.zarko_audio_L16_48k_mono.supported ||
                    c.zarko_audio_L16_48k_stereo.supported;
  }
  audio.parity = is_enabled(c.zarko_audio_adpcm_48k_stereo.caps.cap_fec_modes) ||
                 is_enabled(c.zarko_audio_L16_48k_stereo.caps.cap_fec_modes) ||
                 is_enabled(c.zarko_audio_adpcm_8k_mono.caps.cap_fec_modes) ||
                 is_enabled(c.zarko_audio_adpcm_16k_mono.caps.cap_fec_modes) ||
                 is_enabled(c.zarko_audio_L16_48k_mono.caps.cap_fec_modes);
  audio.inputs = {.in8 = is_enabled(c.zarko_audio_adpcm_8k_mono.caps.cap_audio_input_enable),
                  .in16 = is_enabled(c.zarko_audio_adpcm_16k_mono.caps.cap_audio_input_enable),
                  .in48 = is_enabled(c.zarko_audio_L16_48k_mono.caps.cap_audio_input_enable)};
  return audio;
}

bool audio_negotiated() {
  const auto ctxt = zuvo_pri_ctxt_get(0);
  return ctxt->negotiated_interop_ctxt.audio_interop_ctxt.enabled();
}

// ---- The device

eZUVO_ERR open_playback_device() {
  if (cblk->output_open) {
    ZUVO_LOG_INFO(HDAOIP, "open_playback_device: client audio driver has already been opened");
    return ZUVO_ERR_NOT_READY;
  }
  eZUVO_ERR status = zuvo_audio_dev_open();
  if (status == ZUVO_SUCCESS) status = zuvo_audio_dev_flush();
  if (status == ZUVO_SUCCESS) {
    cblk->output_open = true;
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_ERROR(HDAOIP, status, "client audio open failed, probably no audio capabilities");
  return status;
}

void disable_outgoing_audio() {
  if (!cblk->output_open) {
    ZUVO_LOG_INFO(HDAOIP, "disable_outgoing_audio: Audio was already disabled");
    return;
  }
  cblk->pump.closing = true;
  const eZUVO_ERR status = zuvo_audio_dev_close();
  cblk->pump.closing = false;
  if (status == ZUVO_SUCCESS) {
    cblk->output_open = false;
    ZUVO_LOG_INFO(HDAOIP, "disable_outgoing_audio: Successfully disabled outgoing audio");
  } else {
    ZUVO_LOG_ERROR(HDAOIP, status,
                   "disable_outgoing_audio: Failed to close the outgoing audio device!");
  }
}

void enable_outgoing_audio() {
  if (!audio_negotiated()) {
    ZUVO_LOG_INFO(HDAOIP,
                  "enable_outgoing_audio: Can not enable audio because not configured/negotiated!");
    return;
  }
  if (cblk->output_open) {
    ZUVO_LOG_INFO(HDAOIP, "enable_outgoing_audio: Audio was already enabled");
    return;
  }
  if (zuvo_audio_dev_open() == ZUVO_SUCCESS) {
    cblk->output_open = true;
    cblk->pump.closing = false;
    ZUVO_LOG_INFO(HDAOIP, "enable_outgoing_audio: Successfully enabled outgoing audio");
  } else {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "enable_outgoing_audio: Failed to open the outgoing audio device!");
  }
}

// ---- The pump

bool soft_hda_client_playback(sZUVO_SOFT_HDA_CBLK& block) {
  const std::scoped_lock lock{block.pump_mutex};
  const int32_t channel = block.channel;
  if (channel == no_chan_handle) return block.pump.output(device);
  const uint64_t received =
      block.pump.drain([channel] { return zuvo_zarko_data_recv(channel); }, device);
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_AUDIO, 0, received);
  return block.pump.output(device);
}

void soft_hda_local_timer_cback() { zuvo_rtos_event_set(cblk->event, soft_hda_timer); }

void arm_timer(uint32_t ms) { zuvo_rtos_timer_restart(*cblk->timer, ms); }

[[noreturn]] void soft_hda_client_thread_entry() {
  bool primed = false;
  bool playing = false;
  for (;;) {
    const uint32_t bits =
        event_take(cblk->event, soft_hda_packet_arrived | soft_hda_disable_output |
                                    soft_hda_enable_output | soft_hda_timer);
    std::unique_lock lock{cblk->pump_mutex};
    if (bits & soft_hda_disable_output) {
      disable_outgoing_audio();
      primed = playing = false;
    }
    if (bits & soft_hda_enable_output) enable_outgoing_audio();
    if (!playing) {
      if ((bits & soft_hda_packet_arrived) && !primed) {
        zuvo_audio_dev_pause();
        primed = true;
        arm_timer(prime_ms);
      }
      if ((bits & soft_hda_timer) && primed) {
        zuvo_audio_dev_restart();
        playing = true;
        arm_timer(idle_ms);
      }
    }
    // Also right after priming, if nothing came in those 240 ms.
    if (playing && (bits & soft_hda_timer) && cblk->pump.read_index() == cblk->pump.write_index()) {
      primed = playing = false;
    }
    lock.unlock();
    const bool remains = soft_hda_client_playback(*cblk);
    if (playing) arm_timer(remains ? playing_ms : idle_ms);
  }
}

void soft_hda_client_rx_cback(bool queue_was_empty) {
  if (queue_was_empty) zuvo_rtos_event_set(cblk->event, soft_hda_packet_arrived);
}

eZUVO_ERR bind_channel(const session_audio& audio) {
  const int32_t handle = zuvo_zarko_data_get_chan_handle(audio.channel);
  if (handle == no_chan_handle) return ZUVO_ERR_NOT_FOUND;
  if (audio.channel == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS && !service_registered) {
    if (const eZUVO_ERR status =
            register_rx_service(audio.channel, mgmt_zarko_data_rx_service_audio)) {
      ZUVO_LOG_ERROR(
          HDAOIP, status,
          "soft_hda_client_open: zuvo_mgmt_zarko_data_register_rx_service() failed. Audio may not be available.");
    } else {
      service_registered = true;
    }
  }
  std::atomic<bool>& registered =
      callback_registered[audio.channel == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS ? 0 : 1];
  if (!registered) {
    if (const eZUVO_ERR status = register_rx_callback(handle, soft_hda_client_rx_cback)) {
      ZUVO_LOG_ERROR(HDAOIP, status,
                     "soft_hda_client_open: zuvo_zarko_register_rx_callback() failed!");
      return status;
    }
    registered = true;
  }
  cblk->channel = handle;
  // What was queued before the callback came finds no empty queue to announce it.
  zuvo_rtos_event_set(cblk->event, soft_hda_packet_arrived);
  return ZUVO_SUCCESS;
}

}  // namespace

sZUVO_SOFT_HDA_CBLK& soft_hda_client_cblk() { return *cblk; }

eZUVO_ERR soft_hda_client_init(uint8_t enable_audio) {
  zuvo_rtos_thread_create({.name = "soft_hda_client",
                           .priority = 0,
                           .stack_size = 2048,
                           .entry = soft_hda_client_thread_entry});
  cblk->timer = zuvo_rtos_timer_create({.name = "soft_hda_local_timer",
                                        .callback = soft_hda_local_timer_cback,
                                        .initial_ms = prime_ms});
  if (zuvo_mgmt_zarko_data_register_event_mtu_cback(data_mtu_callback)) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "soft_hda_client_init: Failed to register data manager MTU callback");
    return ZUVO_ERR_FAILURE;
  }
  playback_pump::squeeze_filter();
  if (!enable_audio) {
    ZUVO_LOG_INFO(HDAOIP, "Audio disabled via config setting.");
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_INFO(HDAOIP, "Opening audio playback device");
  if (const eZUVO_ERR status = open_playback_device()) {
    ZUVO_LOG_ERROR(HDAOIP, status, "open_playback_device() failed");
    return status;
  }
  if (zuvo_audio_dev_input_init()) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "windows_audio_input_init() failed");
  } else if (zuvo_audio_dev_input_register_data_callback(soft_hda_client_send_audio_input_data)) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "windows_audio_input_register_data_callback() failed");
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_open() {
  const session_audio audio = negotiated_audio();
  soft_hda_client_reset_encoder(no_chan_handle, audio.inputs);
  const eZUVO_ERR opened = [&] {
    const std::scoped_lock lock{cblk->pump_mutex};
    cblk->pump.reset(audio.parity);
    return open_playback_device();
  }();
  if (opened != ZUVO_SUCCESS && opened != ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_ERROR(HDAOIP, opened, "soft_hda_client_open: open_playback_device() failed!");
    return opened;
  }
  if (!audio.enabled) {
    cblk->channel = no_chan_handle;
    ZUVO_LOG_ERROR(
        HDAOIP, ZUVO_ERR_NOT_SUPPORTED,
        "soft_hda_client_open: ERROR: Audio encoding not supported. No sound will be heard");
    return ZUVO_SUCCESS;
  }
  const eZUVO_ERR bound = bind_channel(audio);
  soft_hda_client_reset_encoder(cblk->channel, audio.inputs);
  return bound;
}

eZUVO_ERR soft_hda_client_close() {
  {
    const std::scoped_lock lock{cblk->pump_mutex};
    if (cblk->output_open) {
      if (zuvo_audio_dev_close()) {
        ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                       "soft_hda_client_close: Failed to close outgoing audio device!");
      } else {
        cblk->output_open = false;
      }
    }
    cblk->pump.reset(false);
  }
  if (zuvo_audio_dev_input_close()) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "soft_hda_client_close: windows_audio_input_close() failed");
  }
  for (const auto id : {ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS, ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO}) {
    std::atomic<bool>& registered =
        callback_registered[id == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS ? 0 : 1];
    if (!registered.exchange(false)) continue;
    if (deregister_rx_callback(zuvo_zarko_data_get_chan_handle(id))) {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                     "soft_hda_client_close: zuvo_zarko_deregister_rx_callback() failed!");
    }
  }
  cblk->channel = no_chan_handle;
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_disable_outgoing_audio(int32_t disable) {
  zuvo_rtos_event_set(cblk->event, disable ? soft_hda_disable_output : soft_hda_enable_output);
  return ZUVO_SUCCESS;
}

// Open's resets one at a time, for a caller that wants only one of them.
eZUVO_ERR soft_hda_client_reset_ring() {
  const std::scoped_lock lock{cblk->pump_mutex};
  cblk->pump.reset_ring();
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_reset_fec() {
  const std::scoped_lock lock{cblk->pump_mutex};
  cblk->pump.reset_fec();
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_reset_stats() {
  const std::scoped_lock lock{cblk->pump_mutex};
  cblk->pump.reset_stats();
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_host_init() { return ZUVO_SUCCESS; }
eZUVO_ERR soft_hda_host_open() { return ZUVO_SUCCESS; }
eZUVO_ERR soft_hda_host_close() { return ZUVO_SUCCESS; }

}  // namespace zarko
