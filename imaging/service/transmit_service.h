// The host role's image service on media channel 2: it numbers the encoder's slices as their
// packets leave, and turns the client's acknowledgements back into the encoder's terms.
//
// Packets come on "mgmt_zarko_data_tx_thread" and everything else on "mgmt_img". One mutex guards
// all that is here; only the timer wheel is entered under it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/control/apdu.h"
#include "imaging/events.h"
#include "imaging/host_hooks.h"
#include "imaging/service/packet_context.h"
#include "runtime/desc.h"
#include "runtime/rtos.h"
#include "runtime/vtimer.h"

namespace zarko::img {

class transmit_service {
 public:
  transmit_service(soft_img_hooks& hooks, event_queue& events);

  // For a new session: the next slice is slice 0.
  void zuvo_mgmt_img_zarko_service_reset();
  // Both forget the slices that are in flight.
  void zuvo_mgmt_img_zarko_service_enable();
  void zuvo_mgmt_img_zarko_service_disable();

  // A media_tx_service.
  eZUVO_ERR zuvo_mgmt_img_zarko_service_tx(desc_ptr& packet);

  // What has become of each slice up to the newest that the APDU names, oldest first; none if the
  // APDU makes no sense. A slice that it passes over is lost.
  std::optional<std::vector<slice_outcome>> take_ack(const slice_ack_apdu& ack);

  // The slice in flight that this packet belongs to, as a lost one.
  std::optional<slice_outcome> zuvo_mgmt_img_zarko_service_find_slice(uint16_t seq_num) const;

 private:
  struct sent_slice {
    slice_state state = slice_state::empty;
    packet_context context;  // the encoder's, of the latest packet
    uint16_t first_seq_num = 0;
    uint16_t packets = 0;
    uint32_t sent_ms = 0;
  };

  void check_continues(packet_context context) const;
  void close_slice();
  void forget_slices();
  void stop_timers();
  bool is_unacknowledged(uint8_t slice_id) const;
  slice_outcome outcome_of(uint8_t slice_id) const;
  void log_refused(const slice_ack_apdu& ack) const;

  soft_img_hooks& hooks_;
  vtimer_ptr tx_timer_;
  vtimer_ptr keepalive_timer_;

  mutable sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("mgmt_img_zarko_service");
  bool enabled_ = false;
  std::array<sent_slice, 256> slots_{};
  std::optional<sent_slice> open_slice_;  // its last packet has not left yet
  uint8_t next_slice_id_ = 0;
  uint8_t last_acknowledged_ = 0xFF;
};

}  // namespace zarko::img
