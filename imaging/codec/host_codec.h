// The host role's codec: it leads the exchange, and stands between the client's acknowledgements
// and the encoder behind the hooks (imaging/host_hooks.h).
#pragma once

#include <array>
#include <optional>

#include "imaging/codec/codec.h"
#include "imaging/codec/host_displays.h"
#include "imaging/codec/monitor.h"
#include "imaging/imaging.h"
#include "imaging/service/transmit_service.h"

namespace zarko::img {

// The two callbacks of zuvo_mgmt_img_register_event_cback, which any thread may set.
class topology_callbacks {
 public:
  static constexpr size_t slot_count = 2;

  void set(size_t slot, img_event_cback cback) {
    const std::scoped_lock lock{mutex_};
    slots_[slot] = std::move(cback);
  }
  img_event_cback get(eZUVO_MGMT_IMG_CBACK_SLOT slot) const {
    const std::scoped_lock lock{mutex_};
    return slots_[slot];
  }

 private:
  mutable std::mutex mutex_;
  std::array<img_event_cback, slot_count> slots_;
};

class host_codec final : public codec {
 public:
  host_codec(sZUVO_MGMT_IMG_CHAN& chan, const topology_callbacks& callbacks)
      : codec{chan}, callbacks_{callbacks} {}

  eZUVO_ERR codec_init() override;

  void session_opened() override;
  void session_activated() override { service_.zuvo_mgmt_img_zarko_service_reset(); }
  void set_video_options(const video_options& options) override;
  void start() override;
  void await_standby(standby_wait wait) override { standby_wait_ = wait; }
  eZUVO_ERR codec_reset(reset_reason reason) override;
  void restart_for_displays() override;

  void handle_event(const sZUVO_MGMT_IMG_MSG& message) override;
  void handle_active_event(const sZUVO_MGMT_IMG_MSG& message) override;

  using codec::receive;
  eZUVO_ERR receive(const quad_cfg_ack_apdu& ack) override;
  eZUVO_ERR receive(const quad_dmt_ack_apdu& ack) override;
  eZUVO_ERR receive(const topology_apdu& topology) override;
  eZUVO_ERR receive(const cfg_update_apdu& update) override;
  void switch_retransmission(bool on) override;
  void standby_requested(standby_req_value value) override;
  eZUVO_ERR receive_unreliable(byte_view bytes) override;

 private:
  void set_state(codec_state state) override;
  void stop_encoder(reset_reason reason);
  void run_encoder();
  void process_encoder_event(encoder_event event, const char* operation);

  // ---- host_exchange.cpp
  void mgmt_img_codec_run();
  eZUVO_ERR take_client_settings(const char* caller, eZUVO_MGMT_IMG_APDU_TYPE type,
                                 size_t fixed_size, quality_limits quality, byte_view tlv);
  tlv_bytes extended_settings() const;
  eZUVO_ERR dmt_send();
  eZUVO_ERR send_layout(display_layout layout);
  void slice_ack_process(const slice_ack_apdu& ack);
  void resend_packets(const pkt_retransmit_req_apdu& request);

  const topology_callbacks& callbacks_;
  soft_img_hooks& hooks_ = chan_.hooks;
  transmit_service service_{hooks_, chan_.events};
  host_displays displays_{hooks_};
  monitor_state monitor_;
  vtimer_ptr frontend_kick_timer_;

  encoder_settings encoder_;
  decoder_load client_load_;
  uint32_t active_displays_ = 0;  // a bit for each
  bool frontend_open_ = false;
  bool force_topology_ = false;
  std::optional<reset_reason> deferred_reset_;  // asked for in the middle of an exchange
  standby_wait standby_wait_ = standby_wait::none;

  display_entries client_topology_{};
  uint32_t queued_topology_events_ = 0;
};

}  // namespace zarko::img
