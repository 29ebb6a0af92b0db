#include "imaging/codec/client_codec.h"

#include <algorithm>

#include "decoder/decoder.h"
#include "imaging/control/tlv_sets.h"
#include "imaging/settings.h"

namespace zarko::img {

// ---- Life cycle

eZUVO_ERR client_codec::codec_init() {
  const eZUVO_ERR status = register_services(
      [](desc_ptr&) { return ZUVO_SUCCESS; },
      std::bind_front(&receive_service::zuvo_mgmt_img_zarko_service_rx, &service_));
  if (status != ZUVO_SUCCESS) return status;

  event_queue& events = chan_.events;
  config_.layout = &layout_;
  config_.channel = &service_;
  // However full the queue, an announcement gets through; and one waiting is enough, as the thread
  // takes every slice that has been queued by the time it comes to it.
  config_.post_slice_ready = [this, &events] {
    if (!slice_ready_posted_.exchange(true)) events.post({SLICE_READY_EVENT});
    return true;
  };
  config_.done_callback = [&events](uint32_t thread_index) {
    events.post({EVENT_DECODER_THREAD_DONE, thread_index});
  };
  if (const eZUVO_ERR failure = sw_client_ipc_init(config_, decoder_threads_)) {
    ZUVO_LOG_ERROR(MGMT_IMG, failure, "Failed to initialise ZARKO imaging engine.");
  }
  initial_config_ = config_;
  set_state(CODEC_DISABLED);
  return ZUVO_SUCCESS;
}

void client_codec::session_opened() {
  if (chan_.selective_ack) {
    service_.mgmt_img_pkt_retrans_enable();
  } else {
    service_.mgmt_img_pkt_retrans_disable();
  }
}

void client_codec::session_activated() {
  service_.zuvo_mgmt_img_zarko_service_reset();
  service_.allow_requests(true);
}

// A server may answer with a cache that we did not offer, or a larger one.
void client_codec::set_video_options(const video_options& options) {
  apply_video_options(options, config_);
  config_.tile_cache_enabled &= initial_config_.tile_cache_enabled;
  config_.temporal_cache_enabled &= initial_config_.temporal_cache_enabled;
  if (config_.tile_cache_enabled) {
    config_.tile_cache_tiles = std::min(options.tiles.cache_size, initial_config_.tile_cache_tiles);
  }
}

eZUVO_ERR client_codec::codec_reset(reset_reason reason) {
  ZUVO_LOG_INFO(MGMT_IMG, "Resetting decoder (reset_type=%d)", static_cast<int>(reason));
  if (reason == reset_reason::close) held_ = {};
  service_.zuvo_mgmt_img_zarko_service_disable();
  if (state() == CODEC_DISABLED) return ZUVO_SUCCESS;

  if (const eZUVO_ERR status = sw_client_ipc_disable_decoder(); status == ZUVO_ERR_PENDING) {
    ZUVO_LOG_INFO_RC(MGMT_IMG, status, "Decoder disable pending");
    set_state(CODEC_DISABLE_PENDING);
    // A queued slice's own announcement may have found no room, and no later slice will repeat it.
    if (!std::exchange(config_.disable_pending, true)) chan_.events.post({SLICE_READY_EVENT});
    return status;
  }
  config_.disable_pending = false;
  set_state(CODEC_DISABLED);
  return ZUVO_SUCCESS;
}

void client_codec::mgmt_img_codec_run() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_codec_run() called.");
  service_.discard_queued_slices();
  if (const eZUVO_ERR status = sw_client_ipc_enable_decoder()) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "ERROR: CODEC was unable to RUN!");
    set_state(CODEC_INVALID);
    return;
  }
  ZUVO_LOG_DETAIL(MGMT_IMG, "Client image engine running.");
  service_.zuvo_mgmt_img_zarko_service_enable();
  set_state(CODEC_RUNNING);
}

void client_codec::display_connected() {
  if (state() == CODEC_DISABLED) {
    chan_.hooks.soft_img_encoder_reset(chan_.video_protocol);
    mgmt_img_codec_run();
  } else if (state() == CODEC_CFG_EXCHANGE) {
    ZUVO_LOG_INFO(MGMT_IMG,
                  "ACTIVE: Ignoring DDC_DISPLAY_CONNECTED event in codec CFG_EXCHANGE state!");
  } else {
    codec::display_connected();
  }
}

// ---- Messages

// The decoder must be seen through its work, whatever has become of the channel.
void client_codec::handle_event(const sZUVO_MGMT_IMG_MSG& message) {
  switch (message.code) {
    case SLICE_READY_EVENT: mgmt_img_slice_ready_process(); break;
    case EVENT_DECODER_THREAD_DONE: mgmt_img_decoder_thread_done_process(message.word); break;
    case EVENT_RETRANS_TIMER_EXPIRY: service_.on_retrans_timer(); break;
    default: break;
  }
}

void client_codec::handle_active_event(const sZUVO_MGMT_IMG_MSG& message) {
  switch (message.code) {
    case EVENT_PUSH_TOPOLOGY: mgmt_img_push_display_topology(); break;
    case EVENT_LOG_TIMER_EXPIRY: sw_client_ipc_log_stats(); break;
    default: break;
  }
}

void client_codec::mgmt_img_slice_ready_process() {
  slice_ready_posted_ = false;
  if (!decoder_has_work()) {
    // It left the service just before the service was disabled.
    service_.discard_queued_slices();
    return;
  }
  // Decoder threads take what they can, and the rest as each finishes. Without them, each call
  // decodes one slice, so it is called until the queue is empty or takes nothing more.
  while (service_.queued_slices() > 0) {
    const slice_results results = sw_client_ipc_decode_slices();
    service_.handle_slice_response(results);
    if (decoder_threads_ > 1 || results.empty()) break;
  }
  continue_disable();
}

void client_codec::mgmt_img_decoder_thread_done_process(uint32_t thread_index) {
  service_.handle_slice_response(sw_client_ipc_thread_done(thread_index));
  if (decoder_has_work()) service_.handle_slice_response(sw_client_ipc_decode_slices());
  continue_disable();
}

void client_codec::continue_disable() {
  if (!config_.disable_pending) return;
  service_.discard_queued_slices();
  if (sw_client_ipc_disable_decoder() == ZUVO_ERR_PENDING) return;
  config_.disable_pending = false;
  set_state(CODEC_DISABLED);
  mgmt_img_codec_decoder_disable_complete();
}

// ---- The exchange

eZUVO_ERR client_codec::hold_or_process(held_apdu apdu) {
  if (state() == CODEC_RUNNING) codec_reset(reset_reason::close);
  held_ = std::move(apdu);
  return config_.disable_pending ? ZUVO_SUCCESS : mgmt_img_codec_decoder_disable_complete();
}

eZUVO_ERR client_codec::mgmt_img_codec_decoder_disable_complete() {
  const held_apdu apdu = std::exchange(held_, {});
  if (const auto* cfg = std::get_if<cfg_apdu>(&apdu)) return cfg_process(*cfg);
  if (const auto* dmt = std::get_if<quad_dmt_apdu>(&apdu)) return dmt_process(dmt->layout);
  return ZUVO_SUCCESS;
}

eZUVO_ERR client_codec::cfg_process(const cfg_apdu& cfg) {
  set_state(CODEC_CFG_EXCHANGE);
  unpack_parameter_block(cfg.parameters, config_);
  const quality_limits quality = configured_quality("cfg_process");
  const eZUVO_ERR pushed = mgmt_img_push_display_topology();
  const eZUVO_ERR sent = chan_.fcc.send(quad_cfg_ack_apdu{quality, chan_.topology.current()});
  return sent != ZUVO_SUCCESS ? sent : pushed;
}

eZUVO_ERR client_codec::dmt_process(const display_layout& layout) {
  set_state(CODEC_DMT_EXCHANGE);
  sw_client_ipc_set_subsession_id(layout.subsession());
  service_.zuvo_mgmt_img_zarko_service_set_subsession(layout.subsession());
  const bool any_display = take_layout(layout);
  const eZUVO_ERR pushed = mgmt_img_push_display_topology();
  if (any_display) {
    mgmt_img_codec_run();
  } else {
    ZUVO_LOG_DETAIL(MGMT_IMG, "dmt_process: No active display detected.");
    sw_client_ipc_blank_displays();
    codec_reset(reset_reason::close);
  }
  const eZUVO_ERR sent = acknowledge_layout(layout);
  return sent != ZUVO_SUCCESS ? sent : pushed;
}

// The decoder checks the sizes and origins when it is enabled.
bool client_codec::take_layout(const display_layout& layout) {
  for (size_t i = 0; i < max_displays; ++i) {
    const wire_timing& timing = layout.timings[i];
    const display_entry& entry = layout.displays[i];
    auto& display = layout_.displays[i];
    if (timing.width() != 0) {
      ZUVO_LOG_DETAIL(
          MGMT_IMG, "dmt_process: Display monitor timings received for: display [%zu]. [pri = %d]",
          i, only_pri);
      display = {true, timing.width(), timing.height(), entry.x, entry.y, entry.rotation};
    } else {
      ZUVO_LOG_DETAIL(
          MGMT_IMG,
          "dmt_process: No display monitor timings received for: display [%zu]. [pri = %d]", i,
          only_pri);
      display = {.rotation = display.rotation};
    }
  }
  return std::ranges::any_of(layout_.displays, &sZUVO_IMG_DECODER_LAYOUT::display::enabled);
}

eZUVO_ERR client_codec::acknowledge_layout(const display_layout& layout) {
  quad_dmt_ack_apdu ack{layout};
  const bool user_config = chan_.user_config_supported;
  if (user_config && config_.temporal_cache_enabled &&
      config_.temporal_refs < temporal_refs_unset) {
    const ext_dmt_info info{.maximum_temporal_ref_id = config_.temporal_refs - 1};
    ZUVO_LOG_DETAIL(MGMT_IMG, "dmt_process: Everything checks out. Sending extended DMT info.");
    ZUVO_LOG_INFO(MGMT_IMG, "dmt_process: encoding max temporal reference id %d",
                  info.maximum_temporal_ref_id);
    ack.tlv = mgmt_img_apdu_tlv_bstream_encode(info);
    ZUVO_LOG_DETAIL(MGMT_IMG, "dmt_process: extended_bytes = %zu, apdu_num_bytes = %zu",
                    ack.tlv.size(), encode_apdu(ack).size());
  } else {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "dmt_process: negotiated_user_ext_config_enable=%d, negotiated_temporal_image_caching_enable=%d, num_ref_ids=%d",
        user_config, config_.temporal_cache_enabled, config_.temporal_refs);
  }
  return chan_.fcc.send(ack);
}

eZUVO_ERR client_codec::mgmt_img_push_display_topology() {
  if (state() == CODEC_DISABLED) return ZUVO_SUCCESS;
  display_entries shown;
  std::ranges::transform(layout_.displays, shown.begin(), [](const auto& display) {
    return display_entry{display.x, display.y, display.width, display.height, display.rotation};
  });
  const std::optional displays =
      chan_.topology.take_change(chan_.video_protocol != protocol_software, shown);
  return displays ? chan_.fcc.send(topology_apdu{*displays}) : ZUVO_SUCCESS;
}

// ---- The other APDUs

eZUVO_ERR client_codec::receive(const cfg_update_apdu&) {
  ZUVO_LOG_INFO(MGMT_IMG,
                "cfg_update_process: soft client ignoring CFG_UPDATE - future enhancement.");
  return ZUVO_SUCCESS;
}

void client_codec::switch_retransmission(bool on) {
  ZUVO_LOG_DETAIL(MGMT_IMG,
                  "mgmt_img_fcc_msg_process: received MGMT_IMG_APDU_PKT_RETRANS_REQUEST_%s",
                  on ? "ENABLE" : "DISABLE");
  if (on) {
    service_.mgmt_img_pkt_retrans_enable();
  } else {
    service_.mgmt_img_pkt_retrans_disable();
  }
}

void client_codec::standby_requested(standby_req_value value) {
  const bool start = value == STANDBY_REQ_START;
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "mgmt_img_standby_mode_req_%s_process: Client received STANDBY_MODE_REQ_%s APDU for PRI(%d). Doing nothing...",
      start ? "start" : "stop", start ? "START" : "STOP", only_pri);
}

}  // namespace zarko::img
