// The client's codec: it answers the server's configuration and layout, and drives the decoder.
//
// A new configuration or layout frees what the decoder threads are working in. So it first has the
// decoder disabled, and if that takes time the APDU is held; only the latest counts.
#pragma once

#include <atomic>
#include <variant>

#include "imaging/codec/codec.h"
#include "imaging/service/receive_service.h"

namespace zarko::img {

class client_codec final : public codec {
 public:
  client_codec(sZUVO_MGMT_IMG_CHAN& chan, uint32_t decoder_threads)
      : codec{chan}, decoder_threads_{decoder_threads} {}

  eZUVO_ERR codec_init() override;
  sZUVO_MGMT_IMG_STATS statistics() const override { return service_.statistics(); }

  void session_opened() override;
  void session_activated() override;
  void set_video_options(const video_options& options) override;
  void session_ended() override { service_.allow_requests(false); }
  eZUVO_ERR codec_reset(reset_reason reason) override;
  void display_connected() override;

  void handle_event(const sZUVO_MGMT_IMG_MSG& message) override;
  void handle_active_event(const sZUVO_MGMT_IMG_MSG& message) override;

  using codec::receive;
  eZUVO_ERR receive(const cfg_apdu& cfg) override { return hold_or_process(cfg); }
  eZUVO_ERR receive(const quad_dmt_apdu& dmt) override { return hold_or_process(dmt); }
  eZUVO_ERR receive(const cfg_update_apdu& update) override;
  void switch_retransmission(bool on) override;
  void standby_requested(standby_req_value value) override;

 private:
  using held_apdu = std::variant<std::monostate, cfg_apdu, quad_dmt_apdu>;

  eZUVO_ERR hold_or_process(held_apdu apdu);
  eZUVO_ERR mgmt_img_codec_decoder_disable_complete();
  eZUVO_ERR cfg_process(const cfg_apdu& cfg);
  eZUVO_ERR dmt_process(const display_layout& layout);
  // Says whether any display is on.
  bool take_layout(const display_layout& layout);
  eZUVO_ERR acknowledge_layout(const display_layout& layout);
  eZUVO_ERR mgmt_img_push_display_topology();

  void mgmt_img_codec_run();
  void mgmt_img_slice_ready_process();
  void mgmt_img_decoder_thread_done_process(uint32_t thread_index);
  void continue_disable();
  bool decoder_has_work() const { return state() == CODEC_RUNNING || config_.disable_pending; }

  const uint32_t decoder_threads_;
  receive_service service_{chan_.transport, chan_.events};
  sZUVO_IMG_DECODER_LAYOUT layout_;
  sZUVO_IMG_DECODER_CFG config_;
  sZUVO_IMG_DECODER_CFG initial_config_;  // which caches the decoder has, and their sizes
  held_apdu held_;
  std::atomic<bool> slice_ready_posted_{false};
};

}  // namespace zarko::img
