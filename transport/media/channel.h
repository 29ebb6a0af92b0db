// One media channel: what the table fixes for it, its two queues, the services registered on it,
// and the state of its transmit and receive sides. Private to the media transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "runtime/rtos.h"
#include "transport/media/lists.h"
#include "transport/media/loss_detector.h"
#include "transport/media/queue.h"
#include "transport/media/sequence.h"
#include "transport/media/zarko_data.h"

namespace zarko {

// Bits of the transmit thread's event group, beside the two that each reliable channel has.
enum media_tx_event : uint32_t {
  tx_event_reset = 0x1,
  tx_event_request = 0x2,  // an application packet or an image retransmit request is queued
  tx_event_data = 0x4,
  tx_event_flush = 0x8,        // answered through tx_flushed after the next pass
  tx_event_acks = 0x100'0000,  // the peer reported packets received or missing
  tx_event_far_ahead = 0x200'0000,
  tx_event_all = 0x36F'77FF,
};

struct sZUVO_ZARKO_DATA_CHAN_DESC {
  eZUVO_ZARKO_DATA_MEDIA_CHAN id;
  bool reliable = false;
  bool concatenate = false;
  bool accept_out_of_window = false;
  bool accept_any_sequence = false;
  uint32_t weight;        // the most packets sent in one pass of the transmit thread
  uint32_t priority = 0;  // while a channel has packets queued, those below it wait
  uint32_t classification;
  uint32_t rx_depth;
  uint32_t tx_depth;
  uint32_t ack_delay_ms = 50;
  uint32_t retransmit_bit = 0;   // its retransmit timer expired
  uint32_t ack_request_bit = 0;  // the peer asked for an acknowledgement
  uint16_t list_size;            // of the retransmit list, and the width of the receive window
  uint16_t send_window = 0;      // the most packets unacknowledged
};

// A slot that is filled once, perhaps while the thread that reads it is running.
template <typename Function>
class sZUVO_ZARKO_DATA_SERVICE {
 public:
  bool install(Function function) {
    if (claimed_.exchange(true)) return false;
    function_ = std::move(function);
    ready_ = static_cast<bool>(function_);
    return true;
  }

  const Function* get() const { return ready_ ? &function_ : nullptr; }

 private:
  std::atomic<bool> claimed_ = false;
  std::atomic<bool> ready_ = false;
  Function function_;
};

struct app_message {
  uint32_t code;
  uint32_t argument;
};

// The transmit thread's. What is atomic, the receive thread reads or writes too.
struct sZUVO_ZARKO_DATA_TX_CBLK {
  retrans_list retrans;
  rtos_timer_ptr retransmit_timer;  // reliable channels only
  sZUVO_RTOS_QUEUE<app_message> app_queue;

  uint32_t largest_list_size = 0;
  uint32_t retransmit_remaining = 0;  // not 0: the channel is recovering and sends nothing new
  uint16_t oldest_unacked = 0;        // kept only without selective acknowledgement
  uint32_t last_ack_time_ms = 0;
  std::atomic<uint16_t> next_seq_num = 0;
  std::atomic<uint16_t> last_ack_sent = 0xFFFF;
  std::atomic<bool> missing_reported = false;
};

// The receive thread's. What is atomic, the transmit thread reads or clears.
struct sZUVO_ZARKO_DATA_RX_CBLK {
  reorder_list reorder;

  struct sequence_state {
    bool out_of_sequence = false;
    uint32_t out_of_sequence_count = 0;
    uint32_t duplicate_count = 0;
    uint32_t first_duplicate_time_ms = 0;
    loss_detector losses;
  } sequence;

  std::atomic<uint16_t> expected = 0;
  std::atomic<uint16_t> last_ack_received = 0xFFFF;

  // Three reasons to acknowledge without the usual delay.
  std::atomic<bool> out_of_sequence_mark = false;  // this one also asks for a retransmission
  std::atomic<bool> ack_needed_mark = false;       // the peer has missed an acknowledgement
  std::atomic<bool> far_ahead_mark = false;        // the peer's window is filling
  std::atomic<uint32_t> far_ahead_count = 0;

  uint16_t ack_num() const { return seq_add(expected, -1); }
};

struct media_channel : sZUVO_ZARKO_DATA_CHAN_DESC {
  media_channel(const sZUVO_ZARKO_DATA_CHAN_DESC& row, sZUVO_RTOS_EVENT& tx_event);

  // Switches both directions. Switching off releases whoever waits for room in either queue.
  void set_active(bool on);

  std::atomic<bool> active = false;
  sZUVO_ZARKO_DATA_QUEUE rx_queue;
  sZUVO_ZARKO_DATA_QUEUE tx_queue;

  sZUVO_ZARKO_DATA_SERVICE<media_tx_service> tx_service;
  sZUVO_ZARKO_DATA_SERVICE<media_rx_service> rx_service;
  sZUVO_ZARKO_DATA_SERVICE<media_app_handler> app_handler;
  sZUVO_RTOS_MUTEX rx_callback_mutex;  // also held while the callback runs
  media_rx_callback rx_callback;

  sZUVO_ZARKO_DATA_TX_CBLK tx;
  sZUVO_ZARKO_DATA_RX_CBLK rx;
};

// In the order in which they are served; a handle is an index.
using media_channel_table = std::deque<media_channel>;

media_channel_table make_channel_table(bool is_client, sZUVO_RTOS_EVENT& tx_event);

}  // namespace zarko
