// The host role's codec: its life cycle and its messages. Its APDUs are in host_exchange.cpp.
#include "imaging/codec/host_codec.h"

#include "imaging/control/dispatch.h"
#include "imaging/settings.h"

namespace zarko::img {
namespace {

constexpr uint32_t frontend_kick_seconds = 2;
constexpr uint32_t frontend_kick_ticks = zuvo_vtimer_time_to_ticks({frontend_kick_seconds});

encoder_settings::range motion_range(bool wide) {
  const int32_t reach = wide ? 4096 : 128;
  return {-reach, reach - 1};
}

}  // namespace

// ---- Life cycle

eZUVO_ERR host_codec::codec_init() {
  // No client sends slices.
  const eZUVO_ERR status = register_services(
      std::bind_front(&transmit_service::zuvo_mgmt_img_zarko_service_tx, &service_),
      [](desc_ptr, desc_ptr&, uint32_t&) { return ZUVO_SUCCESS; });
  if (status != ZUVO_SUCCESS) return status;

  const auto poster = [&events = chan_.events](eZUVO_MGMT_IMG_MSG_EVENT code) {
    return [&events, code] { events.put_or_log({code}); };
  };
  hooks_.soft_img_codec_lib_init(
      {poster(EVENT_DISPLAY_CONFIG_CHANGE), poster(EVENT_ENCODER_EVENT), poster(EVENT_POST_RESET)});
  set_state(CODEC_DISABLED);

  const auto kick = [this] {
    if (chan_.state != MGMT_IMG_CHAN_STATE_ACTIVE) return;
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "No flip performed in IMG ACTIVE state in last %d seconds. Kicking the driver.",
                    frontend_kick_seconds);
    chan_.events.put_or_log({EVENT_FRONTEND_KICK});
  };
  return zuvo_vtimer_create(frontend_kick_timer_, {"frontend_kick_timer", kick});
}

void host_codec::session_opened() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_pkt_retrans_%s: called on host side... Doing nothing...",
                  chan_.selective_ack ? "enable" : "disable");
  displays_.reset();
  monitor_ = {};
  client_load_ = {};
  force_topology_ = false;
  queued_topology_events_ = 0;
}

void host_codec::set_video_options(const video_options& options) {
  coding_parameters& coding = encoder_.coding;
  apply_video_options(options, coding);
  encoder_.video_protocol = options.protocol;
  encoder_.motion_y = motion_range(coding.vertical_wide_motion);
  encoder_.motion_x = coding.generation_flag ? motion_range(coding.horizontal_wide_motion)
                                             : encoder_settings::range{};
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "Motion negotiation summary: mec_disable %d, ver_wide_enabled %d, hor_wide_enabled %d, x_min %d, x_max %d, y_min %d, y_max %d",
      0, coding.vertical_wide_motion, coding.horizontal_wide_motion, encoder_.motion_x.min,
      encoder_.motion_x.max, encoder_.motion_y.min, encoder_.motion_y.max);
}

void host_codec::start() {
  hooks_.soft_img_encoder_reset(chan_.video_protocol);
  mgmt_img_codec_run();
}

void host_codec::run_encoder() {
  encoder_.payload_size = chan_.mtu;
  service_.zuvo_mgmt_img_zarko_service_enable();
  hooks_.soft_img_codec_run(encoder_);
  ZUVO_LOG_DETAIL(MGMT_IMG, "Blade image engine running.");
  set_state(CODEC_RUNNING);
  vtimer_restart(*frontend_kick_timer_, frontend_kick_ticks, frontend_kick_ticks);

  const img_event_cback changed = callbacks_.get(ZUVO_MGMT_IMG_CBACK_TOPOLOGY_CHANGED);
  if (!changed) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "No callback registered for the TOPOLOGY_CHANGED event!");
  } else if (const eZUVO_ERR status = changed(only_pri)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "TOPOLOGY_CHANGED Callback failed!");
  }
}

eZUVO_ERR host_codec::codec_reset(reset_reason reason) {
  const bool exchanging = state() == CODEC_CFG_EXCHANGE || state() == CODEC_DMT_EXCHANGE;
  if (exchanging && reason != reset_reason::close) {
    deferred_reset_ = reason;
    return ZUVO_SUCCESS;
  }
  deferred_reset_.reset();
  if (reason == reset_reason::close) standby_wait_ = standby_wait::none;
  stop_encoder(reason);
  set_state(CODEC_DISABLED);

  if (chan_.in_teardown()) {
    ZUVO_LOG_CRITICAL(MGMT_IMG, ZUVO_SUCCESS, "mgmt_img_codec_reset: Detected System teardown.");
  } else if (reason == reset_reason::pause) {
    active_displays_ = 0;
    send_layout({});
  } else if (reason == reset_reason::restart) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "Resetting the protocol between client and host, possibly for too many cases -- needed wider behaviour for D100.");
    mgmt_img_codec_run();
  }
  return ZUVO_SUCCESS;
}

void host_codec::stop_encoder(reset_reason reason) {
  const bool running = state() == CODEC_RUNNING;
  if (running) {
    ZUVO_LOG_INFO(MGMT_IMG, "Resetting encoder (reset_type=%d)", static_cast<int>(reason));
    const img_event_cback request = callbacks_.get(ZUVO_MGMT_IMG_CBACK_TOPOLOGY_CHANGE_REQUEST);
    if (reason != reset_reason::close && request) {
      if (const eZUVO_ERR status = request(only_pri)) {
        ZUVO_LOG_ERROR(MGMT_IMG, status, "codec_reset: TOPOLOGY_CHANGE_REQUEST callback failed!");
      }
    }
  }
  zuvo_vtimer_deactivate(*frontend_kick_timer_);
  displays_.disable_all();
  if (std::exchange(frontend_open_, false)) hooks_.soft_img_frontend_disable();
  if (running) hooks_.soft_img_encoder_disable();
  service_.zuvo_mgmt_img_zarko_service_disable();
}

void host_codec::restart_for_displays() {
  force_topology_ = true;
  codec::restart_for_displays();
}

// The client hears that standby has begun or ended only when it has.
void host_codec::set_state(codec_state state) {
  codec::set_state(state);
  if (standby_wait_ == standby_wait::on && state == CODEC_DISABLED) {
    standby_wait_ = standby_wait::none;
    mgmt_img_send_standby_apdu(chan_, STANDBY_REPLY_STANDBY_ON);
  } else if (standby_wait_ == standby_wait::off && state == CODEC_RUNNING) {
    standby_wait_ = standby_wait::none;
    mgmt_img_send_standby_apdu(chan_, STANDBY_REPLY_STANDBY_OFF);
  }
}

// ---- Messages

void host_codec::handle_event(const sZUVO_MGMT_IMG_MSG& message) {
  switch (message.code) {
    case EVENT_HOOK_36: hooks_.soft_img_chan_msg36(message.word); break;
    case EVENT_HOOK_37:
      if (chan_.state != MGMT_IMG_CHAN_STATE_ACTIVE) hooks_.soft_img_chan_msg37(message.word);
      break;
    case EVENT_SET_TOPOLOGY:
      if (queued_topology_events_ > 0) --queued_topology_events_;
      break;
    default: break;
  }
}

void host_codec::handle_active_event(const sZUVO_MGMT_IMG_MSG& message) {
  switch (message.code) {
    case EVENT_LOG_TIMER_EXPIRY: hooks_.soft_img_log_timer_hook(); break;
    case EVENT_PERF_TIMER_EXPIRY: hooks_.soft_img_perf_timer_hook(); break;
    case EVENT_HOOK_37: hooks_.soft_img_active_msg37(message.word); break;
    case EVENT_DISPLAY_CONFIG_CHANGE:
    case EVENT_VIC_CHANGE:
      ZUVO_LOG_INFO(MGMT_IMG, "Resetting the codec: detected a VIC change of state event");
      codec_reset(reset_reason::restart);
      break;
    case EVENT_ENCODER_EVENT:
      hooks_.soft_img_encoder_process_event(encoder_event::signalled);
      break;
    case EVENT_ENCODE_NEXT_FRAME:
      process_encoder_event(encoder_event::next_frame, "encode_next_frame");
      break;
    case EVENT_ENCODER_DEVICE:
      process_encoder_event(encoder_event::device, "encoder_process_event");
      break;
    case EVENT_ORSEN5500_FORCED_UPDATE:
      process_encoder_event(encoder_event::forced_update, "encoder_process_event");
      break;
    case EVENT_KEEPALIVE_TIMER_EXPIRY:
      ZUVO_LOG_DETAIL(MGMT_IMG, "ACTIVE: EVENT_KEEPALIVE_TIMER_EXPIRY");
      process_encoder_event(encoder_event::keepalive, "handle_keepalive_event");
      break;
    case EVENT_FRONTEND_KICK:
      process_encoder_event(encoder_event::frontend_kick, "encoder_kick_frontend");
      break;
    case EVENT_TOPOLOGY_TIMER_EXPIRY:
      ZUVO_LOG_CRITICAL(
          MGMT_IMG, ZUVO_SUCCESS,
          "ACTIVE: ***** I'm not expecting to ever see this since it means that the topology timer went off!");
      break;
    case EVENT_SET_TOPOLOGY:
      if (queued_topology_events_ > 0) {
        ZUVO_LOG_INFO(
            MGMT_IMG,
            "ACTIVE: EVENT_SET_TOPOLOGY: Discarding set topology event. (num_queued_events %d)",
            queued_topology_events_);
      } else {
        ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: EVENT_SET_TOPOLOGY: Requesting set topology.");
        displays_.set_topology(client_topology_);
      }
      break;
    default: break;
  }
}

void host_codec::process_encoder_event(encoder_event event, const char* operation) {
  if (const eZUVO_ERR status = hooks_.soft_img_encoder_process_event(event)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "ACTIVE: zuvo_mgmt_img_%s failed!", operation);
  }
}

}  // namespace zarko::img
