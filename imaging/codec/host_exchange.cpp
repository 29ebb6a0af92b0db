// The host role's codec: the APDUs that it sends and receives.
#include "imaging/codec/host_codec.h"

#include "imaging/control/dispatch.h"
#include "imaging/settings.h"

namespace zarko::img {
namespace {

// What a display front end answers when it is not there at all, and the cause that goes with it.
constexpr eZUVO_ERR frontend_missing{-520};
constexpr eZUVO_DISCONNECT_CAUSE frontend_missing_cause{0x202};

}  // namespace

// ---- The configuration

void host_codec::mgmt_img_codec_run() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_codec_run() called.");
  const parameter_block parameters = hooks_.soft_img_encoder_parameters();
  unpack_parameter_block(parameters, encoder_.coding);
  chan_.fcc.send(cfg_apdu{parameters, extended_settings()});
  set_state(CODEC_CFG_EXCHANGE);
}

tlv_bytes host_codec::extended_settings() const {
  if (!chan_.user_config_supported) return {};
  return mgmt_img_apdu_tlv_bstream_encode(mgmt_img_get_ext_img_settings());
}

eZUVO_ERR host_codec::receive(const quad_cfg_ack_apdu& ack) {
  if (state() != CODEC_CFG_EXCHANGE) return drop(MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
  displays_.process_display_topology_cfg_ack(ack.displays,
                                             chan_.video_protocol == protocol_software,
                                             std::exchange(force_topology_, false));
  take_client_settings("cfg_ack_process", MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK, ack.fixed_size,
                       ack.quality, ack.tlv);
  return dmt_send();
}

eZUVO_ERR host_codec::receive(const cfg_update_apdu& update) {
  return take_client_settings("cfg_update_process", MGMT_IMG_APDU_TYPE_CFG_UPDATE,
                              update.fixed_size, update.quality, update.tlv);
}

eZUVO_ERR host_codec::take_client_settings(const char* caller, eZUVO_MGMT_IMG_APDU_TYPE type,
                                           size_t fixed_size, quality_limits quality,
                                           byte_view tlv) {
  ZUVO_LOG_INFO(MGMT_IMG, "%s: processing [%d]: %s - %s", caller, type,
                mgmt_img_apdu_type_name(type), tlv.empty() ? "standard" : "extended");
  const quality_limits settled = process_min_max_quality_params(quality);
  encoder_.minimum_quality = settled.minimum;
  encoder_.maximum_initial_quality = settled.maximum_initial;

  const bool extended = chan_.user_config_supported;
  ZUVO_LOG_DETAIL(MGMT_IMG, "%s Trace: config_enable: %d, num_bytes_read:%zu, base_apdu_size: %zu",
                  caller, extended, fixed_size + tlv.size(), fixed_size);
  if (!extended) return ZUVO_SUCCESS;
  mgmt_img_parse_tlv_cfg_params(tlv);
  ZUVO_LOG_DETAIL(MGMT_IMG, "%s Trace: [Sending CFG_UPDATE response to client] config_enable: %d, ",
                  caller, extended);
  return chan_.fcc.send(
      cfg_update_apdu{configured_quality("cfg_update_send"), extended_settings()});
}

// ---- The layout

eZUVO_ERR host_codec::dmt_send() {
  hooks_.soft_img_frontend_sync();
  if (const eZUVO_ERR status = hooks_.soft_img_svga_frontend_open()) {
    ZUVO_LOG_CRITICAL(
        MGMT_IMG, status,
        "Fatal error: cannot open svga frontend. Notifying session manager to close the session.");
    chan_.raise(ZUVO_MGMT_IMG_EVENT_FATAL_ERROR,
                status == frontend_missing
                    ? frontend_missing_cause
                    : ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_INCOMPATIBLE_VIDEO_DRIVER_VERSION);
    return status;
  }
  frontend_open_ = true;
  set_state(CODEC_FE_OPEN_ENC_NOT_RUNNING);

  display_layout layout;
  active_displays_ = displays_.describe(layout);
  return send_layout(layout);
}

eZUVO_ERR host_codec::send_layout(display_layout layout) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "dmt_send: active_display_bitmask=%d", active_displays_);
  layout.subsession_word = hooks_.soft_img_encoder_sync();
  set_state(CODEC_DMT_EXCHANGE);
  if (const eZUVO_ERR status = chan_.fcc.send(quad_dmt_apdu{layout})) return status;
  ZUVO_LOG_DETAIL(MGMT_IMG, "dmt_send: Display monitor timings sent. [pri = %d]", only_pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR host_codec::receive(const quad_dmt_ack_apdu& ack) {
  if (state() != CODEC_DMT_EXCHANGE) return drop(MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  const uint32_t last_id =
      mgmt_img_apdu_tlv_bstream_decode(ack.tlv, ext_dmt_info{}, true).maximum_temporal_ref_id;
  const bool has_references = last_id < temporal_refs_unset;
  if (has_references) ZUVO_LOG_INFO(MGMT_IMG, "Client has sent max temporal ref id of %d", last_id);
  encoder_.temporal_refs =
      has_references && encoder_.coding.temporal_cache_enabled ? last_id + 1 : 0;

  if (active_displays_ != 0) {
    run_encoder();
  } else {
    ZUVO_LOG_INFO(MGMT_IMG, "No display active while trying to start imaging codec!");
    set_state(CODEC_DISABLED);
  }
  return deferred_reset_ ? codec_reset(*deferred_reset_) : ZUVO_SUCCESS;
}

eZUVO_ERR host_codec::receive(const topology_apdu& topology) {
  ZUVO_LOG_INFO(MGMT_IMG,
                "CODEC: Processing MGMT_IMG_APDU_TYPE_TOPOLOGY_INFO. (num_queued_events %d)",
                queued_topology_events_ + 1);
  for (int index = 0; const auto& [x, y, width, height, rotation] : topology.displays) {
    if (width != 0) {
      ZUVO_LOG_INFO(MGMT_IMG, "display %d: origin=(%d,%d), resolution=(%d,%d), rotation=%d", index,
                    x, y, width, height, rotation);
    }
    ++index;
  }
  client_topology_ = topology.displays;
  // It takes the place of the message that brought the APDU, so the queue does not grow by it.
  ++queued_topology_events_;
  chan_.events.post({EVENT_SET_TOPOLOGY});
  return ZUVO_SUCCESS;
}

// ---- Standby

void host_codec::standby_requested(standby_req_value value) {
  const bool start = value == STANDBY_REQ_START;
  const char* const function =
      start ? "mgmt_img_standby_mode_req_start_process" : "mgmt_img_standby_mode_req_stop_process";
  const char* const operation = start ? function : "zuvo_mgmt_img_pause_control_standby_mode_stop";
  ZUVO_LOG_INFO(MGMT_IMG, "%s: Server received STANDBY_MODE_REQ_%s", function,
                start ? "START APDU. Putting the host into standby mode..." : "STOP APDU.");
  const auto reply = [this](bool on) {
    mgmt_img_send_standby_apdu(chan_, on ? STANDBY_REPLY_STANDBY_ON : STANDBY_REPLY_STANDBY_OFF);
  };

  bool changed = false;
  if (const eZUVO_ERR status = start ? monitor_.mgmt_img_standby_enter(changed)
                                     : monitor_.mgmt_img_standby_exit(changed)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "%s: %s() failed%s", function, operation, start ? "." : "");
    reply(!start);
    return;
  }
  ZUVO_LOG_INFO(MGMT_IMG, "%s: %s() called.", function, operation);
  if (changed) return;
  ZUVO_LOG_INFO(MGMT_IMG, "%s: monitor state unchanged.", function);
  reply(start);
}

void host_codec::switch_retransmission(bool on) {
  ZUVO_LOG_ERROR(
      MGMT_IMG, ZUVO_ERR_NOT_SUPPORTED,
      "mgmt_img_fcc_msg_process: MGMT_IMG_APDU_PKT_RETRANS_REQUEST_%s cannot be made to host device",
      on ? "ENABLE" : "DISABLE");
}

// ---- What the client says of the slices

eZUVO_ERR host_codec::receive_unreliable(byte_view bytes) {
  const std::optional apdu = parse_apdu(bytes);
  if (!apdu) {
    if (apdu_type(bytes) == MGMT_IMG_APDU_TYPE_SLICE_ACK) {
      ZUVO_LOG_DETAIL_RC(
          MGMT_IMG, ZUVO_ERR_FAILURE,
          "slice_ack_process: mgmt_img_slice_ack_decode() failure. [pri = %d] num bytes: %zu",
          only_pri, bytes.size());
    }
    return ZUVO_ERR_FAILURE;
  }

  if (const auto* ack = std::get_if<slice_ack_apdu>(&*apdu)) {
    slice_ack_process(*ack);
  } else if (const auto* capability = std::get_if<decoder_capability_apdu>(&*apdu)) {
    if (chan_.user_config_supported) {
      client_load_ = mgmt_img_apdu_tlv_bstream_decode(capability->tlv, client_load_, false);
    }
    hooks_.soft_img_encoder_ack_update(capability->rate_capability, client_load_);
  } else if (const auto* request = std::get_if<pkt_retransmit_req_apdu>(&*apdu)) {
    resend_packets(*request);
  } else {
    ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_ufcc_msg_process: Unknown UFCC APDU (%d). [pri = %d]",
                    apdu_type(bytes), only_pri);
    hooks_.soft_img_host_apdu_unknown(bytes);
  }
  return ZUVO_SUCCESS;
}

void host_codec::slice_ack_process(const slice_ack_apdu& ack) {
  if (ack.subsession != hooks_.soft_img_encoder_sync()) return;
  const std::optional outcomes = service_.take_ack(ack);
  if (!outcomes) {
    codec_reset(reset_reason::restart);
    return;
  }
  for (const slice_outcome& outcome : *outcomes) {
    hooks_.soft_img_encoder_seq_acked(outcome.slice_id);
    hooks_.soft_img_encoder_slice_result(outcome);
  }
  if (!ack.naks.empty()) {
    if (const eZUVO_ERR status = hooks_.soft_img_encoder_cache_nak(ack.naks)) {
      ZUVO_LOG_ERROR(MGMT_IMG, status, "Error processing cache NAKs");
    }
  }
  hooks_.soft_img_encoder_ack_update(ack.rate_capability, client_load_);
}

void host_codec::resend_packets(const pkt_retransmit_req_apdu& request) {
  if (request.subtype != MGMT_IMG_APDU_PKT_RETRANS_REQUEST_PKT) {
    ZUVO_LOG_ERROR(
        MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
        "mgmt_img_ufcc_msg_process: Unknown sMGMT_IMG_APDU_PKT_RETRANS_REQ_TYPE (%d) for UFCC MGMT_IMG_APDU_TYPE_PKT_RETRANS_REQ message",
        request.subtype);
  }
  if (request.excess_count > 0) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
                   "mgmt_img_ufcc_msg_process: Pkt retrans request num requests too large nr=%d",
                   request.excess_count);
  }
  for (int index = 0; const auto& [seq_num, earlier_requests] : request.entries) {
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "mgmt_img_ufcc_msg_process: Pkt retrans request idx = %2d nr=%d seq_num=%d",
                    index++, earlier_requests, seq_num);
    const eZUVO_ERR status = chan_.transport.resend_packet(seq_num);
    if (status == ZUVO_SUCCESS) continue;
    ZUVO_LOG_DETAIL_RC(MGMT_IMG, status,
                       "mgmt_img_ufcc_msg_process: zuvo_mgmt_zarko_data_retrans_img_pkt() failed%s",
                       status == ZUVO_ERR_NO_ROOM     ? " - queue full"
                       : status == ZUVO_ERR_NOT_FOUND ? " - not found"
                                                      : "");
    // The slice is beyond repair, and the encoder need not wait to be told so.
    if (status == ZUVO_ERR_NOT_FOUND && earlier_requests == 0) {
      if (const std::optional lost = service_.zuvo_mgmt_img_zarko_service_find_slice(seq_num)) {
        hooks_.soft_img_encoder_slice_result(*lost);
      }
    }
  }
  zuvo_rtos_thread_yield();
}

}  // namespace zarko::img
