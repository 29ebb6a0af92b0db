// Where the host role would drive an image encoder and a display front end. The library has
// neither, so every hook does nothing; a server derives from this class and installs it with
// zuvo_mgmt_img_set_host_hooks. Hooks are called on "mgmt_img" unless they say otherwise, and with
// no lock held.
//
// The order of one exchange:
//   encoder_reset, encoder_parameters                                    CFG goes out
//   topology_begin ... topology_end, frontend_sync, svga_frontend_open,
//   get_display_info for each display, encoder_sync                      QUAD_DMT goes out
//   codec_run                                                            slices may be sent
//   encoder_slice_result for each slice                                  as SLICE_ACKs arrive
//   frontend_disable, encoder_disable                                    no more slices
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "decoder/records.h"
#include "input/ddc/ddc.h"
#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// How an encoder reaches "mgmt_img" from any thread. None of them waits.
struct encoder_callbacks {
  std::function<void()> display_config_change;  // the displays changed: exchange the layout again
  std::function<void()> encoder_event;          // comes back as soft_img_encoder_process_event
  std::function<void()> post_reset;
};

// What the negotiation and the exchange have settled for the encoder.
struct encoder_settings {
  uint32_t video_protocol = 0;
  uint32_t payload_size = 0;  // of one image packet
  uint32_t minimum_quality = 0;
  uint32_t maximum_initial_quality = 0;
  uint32_t temporal_refs = 0;  // 0: no temporal caching

  struct range {
    int32_t min = 0;
    int32_t max = 0;
  };
  range motion_x;
  range motion_y;

  // The negotiated half of what the client's decoder works with.
  coding_parameters coding;
};

struct host_display {
  sZUVO_DISPLAY_TOPOLOGY rectangle{};  // empty: there is no such display
  uint32_t rotation = 0;
  std::optional<sZUVO_DMT_TIMING> timing;  // none: the monitor's own, or a standard mode
};

enum class encoder_event : uint32_t {
  signalled = 0,
  next_frame = 1,
  forced_update = 2,
  device = 3,
  keepalive = 4,
  frontend_kick = 5,
};

// Not a status of the decoder's: the slot of the acknowledged slice held none.
inline constexpr eZUVO_IMG_DECODER_STATUS slice_status_unknown{6};

struct slice_outcome {
  uint8_t display = 0;
  uint8_t fsp = 0;
  uint8_t flight = 0;  // the encoder's own name for the slice
  uint8_t slice_id = 0;
  eZUVO_IMG_DECODER_STATUS result = ZUVO_IMG_DECODER_STATUS_DROPPED;
  uint32_t latency_ms = 0;  // since it was sent; known only for the newest of an acknowledgement
};

// TLV set 2 of DECODER_CAPABILITY.
struct decoder_load {
  uint32_t minimum_slice_interval_us = 0;
  uint32_t maximum_pixel_rate_pps = 0;
  uint32_t current_cpu_utilization = 0;
  uint32_t maximum_cpu_utilization = 0;
  uint32_t nominal_cpu_utilization = 0;
};

class soft_img_hooks {
 public:
  virtual ~soft_img_hooks() = default;

  // ---- The encoder's life

  // During start-up, on the thread that starts the stack.
  // A sink: an encoder keeps the callbacks.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void soft_img_codec_lib_init(encoder_callbacks) {}
  virtual void soft_img_encoder_reset(uint32_t /*video_protocol*/) {}
  // Any thread.
  virtual parameter_block soft_img_encoder_parameters() { return {}; }
  // The sub-session, 0 to 15, that the encoder's packets carry.
  virtual uint8_t soft_img_encoder_sync() { return 0; }
  virtual void soft_img_codec_run(const encoder_settings&) {}
  virtual void soft_img_encoder_disable() {}

  virtual eZUVO_ERR soft_img_encoder_process_event(encoder_event) { return ZUVO_SUCCESS; }
  virtual void soft_img_log_timer_hook() {}
  virtual void soft_img_perf_timer_hook() {}
  virtual void soft_img_decoder_msg(uint64_t /*argument*/) {}
  virtual void soft_img_chan_msg36(uint32_t /*word*/) {}
  virtual void soft_img_chan_msg37(uint32_t /*word*/) {}
  virtual void soft_img_active_msg37(uint32_t /*word*/) {}
  virtual void soft_img_host_apdu_unknown(byte_view /*apdu*/) {}

  // ---- Slices

  // For each packet, on the transport's transmit thread.
  virtual void soft_img_encoder_tx_slice(uint8_t /*display*/) {}
  virtual void soft_img_encoder_seq_acked(uint8_t /*slice_id*/) {}
  virtual void soft_img_encoder_slice_result(const slice_outcome&) {}
  virtual eZUVO_ERR soft_img_encoder_cache_nak(std::span<const sZUVO_IMG_DECODER_MISSING_TILE>) {
    return ZUVO_SUCCESS;
  }
  virtual void soft_img_encoder_ack_update(uint32_t /*bytes_per_second*/, const decoder_load&) {}

  // ---- Settings. Each says whether anything changed.

  virtual bool soft_img_cfg_min_quality(uint32_t) { return false; }
  virtual bool soft_img_cfg_max_initial_quality(uint32_t, bool& /*reset_required*/) {
    return false;
  }
  virtual bool soft_img_cfg_sharpness_pref(uint32_t) { return false; }
  virtual bool soft_img_cfg_build_to_lossless(bool) { return false; }
  virtual bool soft_img_cfg_max_frame_rate(uint32_t) { return false; }

  // ---- The display front end

  virtual void soft_img_topology_begin() {}
  virtual void soft_img_set_display_count(std::span<const host_display>, bool /*force*/) {}
  virtual void soft_img_set_display_timing(std::span<const sZUVO_DMT_TIMING>) {}
  virtual void soft_img_topology_end() {}
  // In place of the four above, when the client has no display to follow.
  virtual void soft_img_topology_done() {}

  virtual void soft_img_frontend_sync() {}
  // A failure ends the session.
  virtual eZUVO_ERR soft_img_svga_frontend_open() { return ZUVO_SUCCESS; }
  virtual eZUVO_ERR soft_img_get_display_info(uint32_t /*display*/, host_display&) {
    return ZUVO_SUCCESS;
  }
  // A display keeps the index that the session's display map gave it.
  virtual void soft_img_display_remap(uint32_t /*display*/) {}
  virtual void soft_img_frontend_disable() {}
};

}  // namespace zarko
