// The codec follows the image protocol with the peer:
//
//   server                    client
//   CFG              ---->                     CODEC_CFG_EXCHANGE
//                    <----    QUAD_CFG_ACK
//   QUAD_DMT         ---->                     CODEC_DMT_EXCHANGE
//                    <----    QUAD_DMT_ACK     CODEC_RUNNING
//   slices           ---->
//                    <----    SLICE_ACK, DECODER_CAPABILITY, PKT_RETRANSMIT_REQ
//
// Each role has its own, and so neither can be made to run the other's half: what a role does not
// override is dropped. All of it runs on "mgmt_img"; any thread may read the state.
#pragma once

#include <atomic>
#include <cstdint>

#include "imaging/channel.h"
#include "imaging/statistics.h"

namespace zarko::img {

enum codec_state : uint32_t {
  CODEC_INVALID = 0,
  CODEC_DISABLED = 1,
  CODEC_DISABLE_PENDING = 2,  // the decoder still has slices in hand
  CODEC_CFG_EXCHANGE = 3,
  CODEC_DMT_EXCHANGE = 4,
  CODEC_RUNNING = 5,
  CODEC_FE_OPEN_ENC_NOT_RUNNING = 6,
};

enum class reset_reason : uint32_t { close = 0, restart = 1, pause = 2 };

// Which STANDBY_REPLY the host role owes once its codec has stopped or started.
enum class standby_wait { none, on, off };

class codec {
 public:
  explicit codec(sZUVO_MGMT_IMG_CHAN& chan) : chan_{chan} {}
  virtual ~codec() = default;

  // Once, during start-up.
  virtual eZUVO_ERR codec_init() = 0;

  codec_state state() const { return state_; }
  // Any thread.
  virtual sZUVO_MGMT_IMG_STATS statistics() const { return {}; }

  // ---- The channel's progress

  virtual void session_opened() = 0;
  virtual void session_activated() = 0;
  virtual void set_video_options(const video_options& options) = 0;
  // Only the host role starts an exchange.
  virtual void start() {}
  virtual void await_standby(standby_wait) {}
  virtual void session_ended() {}

  // ZUVO_ERR_PENDING when the decoder must finish first.
  virtual eZUVO_ERR codec_reset(reset_reason reason) = 0;
  void reset_or_log(reset_reason reason, const char* failure);

  // A hardware peer's monitors have changed.
  virtual void display_connected();
  virtual void restart_for_displays();

  // ---- Messages of the role's own: in every state of the channel, and in ACTIVE

  virtual void handle_event(const sZUVO_MGMT_IMG_MSG& message) = 0;
  virtual void handle_active_event(const sZUVO_MGMT_IMG_MSG& message) = 0;

  // ---- APDUs

  virtual eZUVO_ERR receive(const cfg_apdu&) { return drop(MGMT_IMG_APDU_TYPE_CFG); }
  virtual eZUVO_ERR receive(const quad_dmt_apdu&) { return drop(MGMT_IMG_APDU_TYPE_QUAD_DMT); }
  virtual eZUVO_ERR receive(const quad_cfg_ack_apdu&) {
    return drop(MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
  }
  virtual eZUVO_ERR receive(const quad_dmt_ack_apdu&) {
    return drop(MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  }
  virtual eZUVO_ERR receive(const topology_apdu&) { return drop(MGMT_IMG_APDU_TYPE_TOPOLOGY); }
  virtual eZUVO_ERR receive(const cfg_update_apdu& update) = 0;
  virtual void switch_retransmission(bool on) = 0;
  virtual void standby_requested(standby_req_value value) = 0;
  // From the ufcc, while running.
  virtual eZUVO_ERR receive_unreliable(byte_view) { return ZUVO_SUCCESS; }

 protected:
  virtual void set_state(codec_state state);
  // For an APDU that this role, or this state, has no use for.
  eZUVO_ERR drop(eZUVO_MGMT_IMG_APDU_TYPE type) const;
  eZUVO_ERR register_services(media_tx_service transmit, media_rx_service receive);

  sZUVO_MGMT_IMG_CHAN& chan_;

 private:
  std::atomic<codec_state> state_{CODEC_INVALID};
};

}  // namespace zarko::img
