// The three bounded lists that make delivery reliable. Each owns the packets it holds, has its own
// mutex, and allocates only when it is created.
//
// Only the transmit thread adds to or removes from the retransmit and image lists, so it may go on
// using a packet that one of them has lent it after the mutex is released. That keeps pacing, which
// sleeps, from holding up the receive thread.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/desc.h"
#include "runtime/rtos.h"
#include "transport/media/selective_ack.h"

namespace zarko {

template <typename Entry>
struct packet_list {
  explicit packet_list(size_t max_entries) : capacity(max_entries) { entries.reserve(capacity); }

  const size_t capacity;
  mutable sZUVO_RTOS_MUTEX mutex;
  std::vector<Entry> entries;
};

struct numbered_packet {
  uint16_t seq_num;
  desc_ptr packet;
};

// ---- Sent and not yet acknowledged, in the order of sending

struct sZUVO_ZARKO_DATA_RETRANS_ENTRY {
  uint16_t seq_num;
  desc_ptr packet;
  uint32_t send_time_ms;
  bool fast_retransmit_eligible = true;  // a packet gets one retransmission ahead of its time-out
  bool received = false;
  bool missing = false;
};

using retrans_list = packet_list<sZUVO_ZARKO_DATA_RETRANS_ENTRY>;

// ZUVO_ERR_NO_ROOM when the list is full; the packet is then freed.
eZUVO_ERR zarko_data_list_retrans_put(retrans_list& list, uint16_t seq_num, desc_ptr packet,
                                      uint32_t now_ms);
desc_ptr zarko_data_list_retrans_get_seq_num(retrans_list& list, uint16_t seq_num);
uint32_t zarko_data_list_retrans_size(const retrans_list& list);
void zarko_data_list_retrans_flush(retrans_list& list);

// What one packet of the peer says about ours.
struct ack_report {
  uint16_t first_unacked;  // before this report
  uint16_t ack_num;
  std::span<const pkt_run> runs;
  bool asks_for_retransmission;
};

struct ack_effect {
  bool marked_received = false;
  bool marked_missing = false;
};

ack_effect zarko_data_list_retrans_mark_as_received(retrans_list& list, const ack_report& report);

// Frees the packets marked received and says how many there were.
size_t retrans_list_remove_received(retrans_list& list);

// Moves the first packet to the end and lends it; null when the list is empty.
sZUVO_DESC* retrans_list_rotate(retrans_list& list);

// Lends the first packet that is reported missing or is one time-out old, and records it as sent.
sZUVO_DESC* retrans_list_next_due(retrans_list& list, uint32_t now_ms, uint32_t rto_ms);

// ---- Received ahead of the expected number, in the order of their numbers

using reorder_list = packet_list<numbered_packet>;

// A duplicate, and a packet outside [expected, window_end), is freed and is no failure.
// ZUVO_ERR_NO_ROOM when the list is full.
eZUVO_ERR zarko_data_list_reorder_put(reorder_list& list, uint16_t seq_num, uint16_t expected,
                                      uint16_t window_end, desc_ptr packet);

// The first packet, if it has this number.
desc_ptr zarko_data_list_reorder_get(reorder_list& list, uint16_t seq_num);

// How many packets follow on without a gap, starting with this number.
uint32_t reorder_list_run_length(const reorder_list& list, uint16_t seq_num);

// What has arrived after the acknowledgement number.
pkt_runs zarko_data_list_reorder_get_pkt_runs(const reorder_list& list, uint16_t ack_num);

void zarko_data_list_reorder_flush(reorder_list& list);

// ---- Host role: the image packets sent last, oldest first

using img_pkt_list = packet_list<numbered_packet>;

// A full list gives up its oldest packet.
void mgmt_zarko_data_pkt_list_put(img_pkt_list& list, uint16_t seq_num, desc_ptr packet);

// Lends the newest packet with that number; null when there is none.
sZUVO_DESC* mgmt_zarko_data_pkt_list_get(const img_pkt_list& list, uint16_t seq_num);

void mgmt_zarko_data_pkt_list_flush(img_pkt_list& list);

}  // namespace zarko
