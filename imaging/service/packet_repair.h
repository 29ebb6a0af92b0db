// Which lost image packets to ask the server for, and when.
//
// A missing packet is asked for once four more have arrived or 50 ms have passed, so that mere
// reordering costs nothing; and once more, if the answer could still come before its slice is given
// up. A second list remembers missing packets for longer, to time their repairs and to recognise
// one that comes for a slice already given up. Each list forgets its oldest beyond 128.
//
// The image service guards it and reads the clock for it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "imaging/control/apdu.h"

namespace zarko::img {

class packet_repair {
 public:
  void mgmt_img_pkt_retrans_incr_pkt_cnt() { ++packets_received_; }
  void mgmt_img_pkt_retrans_add_lost(uint16_t seq_num, uint32_t now_ms);
  void mgmt_img_pkt_retrans_mark_missing_packet(uint16_t seq_num, uint8_t slice_id,
                                                uint32_t now_ms);

  // For a packet that arrives out of order.
  void mgmt_img_pkt_retrans_mark_received_time(uint16_t seq_num, uint32_t now_ms);
  void mgmt_img_pkt_retrans_remove(uint16_t seq_num, uint32_t now_ms);

  void mgmt_img_pkt_retrans_mark_slice_dropped(uint8_t slice_id);
  // The slice that the packet was thought to belong to, if that has been given up.
  std::optional<uint8_t> mgmt_img_pkt_retrans_is_slice_dropped(uint16_t seq_num) const;
  void mgmt_img_pkt_retrans_incr_dropped_retransmitted_pkt_cnt() { ++repairs_dropped_; }

  bool has_lost_packets() const { return !img_pkt_list_.empty(); }
  // The requests that are due, for the caller to send.
  std::vector<pkt_retransmit_req_apdu> mgmt_img_pkt_retrans_service_lost_pkt_list(uint32_t now_ms,
                                                                                  uint32_t rtt_ms);

 private:
  struct lost_packet {
    uint16_t seq_num;
    uint16_t packets_received;  // when its wait began
    uint8_t requests;
    uint32_t detected_ms;
    uint32_t next_request_ms;
  };

  struct missing_packet {
    uint16_t seq_num;
    uint8_t slice_id;
    uint16_t requests_sent;  // for all packets, when this one went missing
    uint32_t detected_ms;
    std::optional<uint32_t> repaired_ms;
    bool slice_dropped = false;
  };

  bool is_due(const lost_packet& lost, uint32_t now_ms) const;
  // Whether that request was its last.
  bool note_request(lost_packet& lost, uint32_t now_ms, uint32_t rtt_ms);
  void note_repair(missing_packet& missing, uint32_t now_ms);
  uint32_t sent_list_get_avr_return_time() const;

  std::deque<lost_packet> img_pkt_list_;  // both oldest first
  std::deque<missing_packet> img_pkt_sent_list_;

  uint16_t packets_received_ = 0;

  // Only for the log.
  uint16_t packets_missing_ = 0;
  uint16_t requests_sent_ = 0;
  uint16_t repairs_received_ = 0;
  uint16_t lost_despite_request_ = 0;
  uint16_t repairs_dropped_ = 0;
  uint16_t marked_dropped_ = 0;
  uint16_t marked_after_repair_ = 0;
};

}  // namespace zarko::img
