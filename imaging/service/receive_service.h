// The client's image service on media channel 2: packets in, whole slices out to the decoder, and
// acknowledgements, rates and requests for lost packets back to the server.
//
// Packets come on "vgmac_rx" and everything else on "mgmt_img". One mutex guards all that is here.
// Under it the service sends on the ufcc, which never waits, and starts and stops its timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "decoder/services.h"
#include "imaging/events.h"
#include "imaging/service/assembler.h"
#include "imaging/service/loss_statistics.h"
#include "imaging/service/packet_repair.h"
#include "imaging/service/rate_control.h"
#include "imaging/transport.h"
#include "runtime/rtos.h"

namespace zarko::img {

class receive_service final : public image_channel {
 public:
  receive_service(img_transport& transport, event_queue& events);

  // For a new session: disabled, and expecting sequence number 0 and slice 0.
  void zuvo_mgmt_img_zarko_service_reset();
  // While disabled it follows the sequence numbers, and keeps nothing.
  void zuvo_mgmt_img_zarko_service_enable();
  void zuvo_mgmt_img_zarko_service_disable();
  void zuvo_mgmt_img_zarko_service_set_subsession(uint8_t subsession);

  // Both also choose how long a slice waits for its missing packets.
  void mgmt_img_pkt_retrans_enable();
  void mgmt_img_pkt_retrans_disable();
  // Requests go out only from activation to the end of the session.
  void allow_requests(bool allowed);
  void on_retrans_timer();

  // A media_rx_service.
  eZUVO_ERR zuvo_mgmt_img_zarko_service_rx(desc_ptr packet, desc_ptr& slice, uint32_t& lost);

  void handle_slice_response(const slice_results& results);

  // Frees the slices that the transport has queued for a decoder that is not running.
  void discard_queued_slices();

  sZUVO_MGMT_IMG_STATS statistics() const;

  // ---- image_channel
  void set_slice_callback(std::function<void()> callback) override;
  uint32_t queued_slices() override { return transport_.queued_slices(); }
  desc_ptr receive_slice() override { return transport_.receive_slice(); }
  bool force_slice_drop() override;
  void slice_consumed(uint8_t slice_id) override;
  uint32_t slice_byte_count(uint8_t slice_id) override;
  uint32_t smoothed_rtt_ms() override { return transport_.smoothed_rtt_ms(); }

 private:
  // These three say whether the packet is still wanted.
  bool track_sequence(const image_packet& packet, uint32_t now_ms);
  bool note_late_packet(const image_packet& packet, uint32_t now_ms);
  bool follow_subsession(uint8_t subsession);

  void note_gap(const image_packet& packet, uint32_t now_ms);
  void send_due_requests(uint32_t now_ms);
  void report_new_slice_to_rate_control(const sZUVO_DESC& slice, uint64_t now_us);
  void send(const any_apdu& apdu) { transport_.ufcc().send(encode_apdu(apdu)); }

  img_transport& transport_;
  rtos_timer_ptr retrans_timer_;
  std::atomic<bool> retrans_timer_posted_{false};

  mutable sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("mgmt_img_zarko_service");
  bool enabled_ = false;
  bool repair_enabled_ = true;
  bool requests_allowed_ = false;
  bool retrans_timer_running_ = false;
  uint8_t subsession_ = 0;
  uint16_t newest_seq_num_ = 0xFFFF;
  packet_context previous_packet_;

  sZUVO_MGMT_IMG_STATS statistics_;
  received_slices slots_;
  slice_assembler assembler_{slots_, statistics_};
  packet_repair repair_;
  loss_statistics losses_;
  rate_control rate_;
};

}  // namespace zarko::img
