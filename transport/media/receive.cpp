// The receive path, all of it on "vgmac_rx".
//
// A packet on a channel that is on is parsed and then used twice: what it acknowledges is marked in
// the retransmit list for the transmit thread to act on, and what it carries is delivered, held
// back for reordering, or dropped, according to its sequence number and the room in the queue.
// This thread never sends; it leaves marks that make the transmit thread acknowledge sooner.
#include <algorithm>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "transport/media/control_block.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

// With selective acknowledgement, how many early packets show that a gap is not mere reordering.
constexpr uint32_t early_packets_per_request = 5;
constexpr uint32_t far_ahead_packets_per_ack = 5;
constexpr uint16_t max_unreliable_gap = 3;

bool uses_sack(const media_cblk& cblk, const media_channel& chan) {
  return cblk.is_reliable(chan) && cblk.options.selective_ack;
}

// ---- Acknowledgements

void update_received_acks(media_cblk& cblk, media_channel& chan, const media_packet& packet) {
  // An acknowledgement that was overtaken or replayed, or is for something never sent, would
  // read as covering nearly the whole circle of numbers.
  const uint16_t last_ack = chan.rx.last_ack_received;
  if (!seq_in_range(packet.hdr.ack_num, last_ack, chan.tx.next_seq_num)) return;

  const pkt_runs runs = cblk.options.selective_ack ? parse_pkt_runs(packet) : pkt_runs{};
  const ack_effect effect = zarko_data_list_retrans_mark_as_received(
      chan.tx.retrans, {.first_unacked = seq_add(last_ack, 1),
                        .ack_num = packet.hdr.ack_num,
                        .runs = runs.all(),
                        .asks_for_retransmission = packet.hdr.has(packet_asks_for_ack)});
  chan.rx.last_ack_received = packet.hdr.ack_num;

  if (effect.marked_missing) chan.tx.missing_reported = true;
  if (effect.marked_missing ||
      (effect.marked_received && zuvo_mgmt_zarko_data_queue_used(chan.tx_queue) > 0)) {
    zuvo_rtos_event_set(cblk.tx_event, tx_event_acks);
  }
}

// Acknowledges before the peer's window closes.
void watch_peer_lead(media_cblk& cblk, media_channel& chan, uint16_t seq_num) {
  if (seq_num - chan.tx.last_ack_sent <= chan.send_window / 4) {
    chan.rx.far_ahead_count = 0;
  } else if (++chan.rx.far_ahead_count >= far_ahead_packets_per_ack) {
    chan.rx.far_ahead_count = 0;
    chan.rx.far_ahead_mark = true;
    zuvo_rtos_event_set(cblk.tx_event, tx_event_far_ahead);
  }
}

// ---- Sequence numbers

bool is_duplicate(const media_channel& chan, uint16_t seq_num) {
  const uint16_t expected = chan.rx.expected;
  return !chan.accept_out_of_window &&
         seq_in_range(seq_num, seq_add(expected, -chan.list_size), expected);
}

// A duplicate means that the peer is retransmitting, perhaps because our acknowledgement was lost.
void on_duplicate(media_cblk& cblk, media_channel& chan, const media_packet& packet) {
  if (cblk.is_reliable(chan)) {
    update_received_acks(cblk, chan, packet);
    bool overdue = false;
    if (cblk.options.selective_ack) {
      auto& sequence = chan.rx.sequence;
      const uint32_t now = media_clock_ms();
      if (++sequence.duplicate_count == 1) sequence.first_duplicate_time_ms = now;
      overdue = now - sequence.first_duplicate_time_ms > cblk.link.rto();
    }
    if (overdue || packet.hdr.seq_num == chan.tx.last_ack_sent) chan.rx.ack_needed_mark = true;
  }
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                  "Rx thread: duplicate packet detected (media_chan=%d, seq_num=%d, exp=%d)",
                  chan.id, packet.hdr.seq_num, chan.rx.expected.load());
}

void note_out_of_sequence(media_channel& chan, uint16_t seq_num, bool sack) {
  auto& sequence = chan.rx.sequence;
  if (!std::exchange(sequence.out_of_sequence, true)) {
    sequence.out_of_sequence_count = 1;
    if (!sack) chan.rx.out_of_sequence_mark = true;
    ZUVO_LOG_DETAIL(
        MGMT_ZARKO_DATA,
        "Rx thread: out of sequence packet received on %d  ==> expected %d got %d, entering OUT_OF_SEQUENCE state",
        chan.id, chan.rx.expected.load(), seq_num);
  } else if (sack && ++sequence.out_of_sequence_count == early_packets_per_request) {
    sequence.out_of_sequence_count = 0;
    chan.rx.out_of_sequence_mark = true;
  }
}

// The end of the numbers that are held for reordering: one short of what the peer may send.
uint16_t reorder_window_end(const media_channel& chan) {
  return seq_add(chan.rx.expected, chan.list_size - 1);
}

bool accept_reliable(media_cblk& cblk, media_channel& chan, const media_packet& packet) {
  const uint16_t seq_num = packet.hdr.seq_num;
  if (seq_num != chan.rx.expected) {
    const bool sack = cblk.options.selective_ack;
    note_out_of_sequence(chan, seq_num, sack);
    if (!sack || !seq_in_range(seq_num, chan.rx.expected, reorder_window_end(chan))) return false;
  } else if (std::exchange(chan.rx.sequence.out_of_sequence, false)) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "Rx thread: received in-sequence packet on %d ==> entering NORMAL state",
                    chan.id);
  }
  if (packet.hdr.has(packet_has_ack)) update_received_acks(cblk, chan, packet);
  if (packet.hdr.has(packet_asks_for_ack)) zuvo_rtos_event_set(cblk.tx_event, chan.ack_request_bit);
  watch_peer_lead(cblk, chan, seq_num);
  return true;
}

// After a larger gap one packet is sacrificed to find the stream again.
bool accept_unreliable(media_channel& chan, uint16_t seq_num) {
  if (chan.accept_any_sequence || seq_distance(chan.rx.expected, seq_num) <= max_unreliable_gap)
    return true;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                  "Rx thread error: out of sequence packet received on %d ==> expected %d got %d",
                  chan.id, chan.rx.expected.load(), seq_num);
  chan.rx.expected = seq_add(seq_num, 1);
  return false;
}

bool accept_sequence(media_cblk& cblk, media_channel& chan, const media_packet& packet) {
  if (is_duplicate(chan, packet.hdr.seq_num)) {
    on_duplicate(cblk, chan, packet);
    return false;
  }
  chan.rx.sequence.duplicate_count = 0;
  return chan.reliable ? accept_reliable(cblk, chan, packet)
                       : accept_unreliable(chan, packet.hdr.seq_num);
}

uint32_t count_losses(media_cblk& cblk, media_channel& chan, uint16_t seq_num,
                      uint32_t transport_word) {
  uint32_t lost = chan.rx.sequence.losses.update_rx_loss(seq_num);
  if (cblk.transport_hdr_enabled && ecn_mark_of(transport_word) == ecn_mark::congested) ++lost;
  if (lost > 0) cblk.link.count_lost(chan.id, lost);
  return lost;
}

// ---- Delivery

// The compressed-audio service rewrites the frame in place, and so is given all of it.
void describe_payload(sZUVO_DESC& desc, const media_packet& packet) {
  desc.set_context(make_media_ctxt(packet.hdr.word0, packet.hdr.word1));
  if (packet.hdr.media_chan == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS) return;
  desc.data_start = desc.buffer_start + media_frame_hdr_size;
  desc.resize(packet.payload.size());
  desc.chain_length = static_cast<uint16_t>(packet.payload.size());
}

// Waits for room. The packet is dropped only if the channel is switched off meanwhile.
void pass_dgram_to_media(media_channel& chan, desc_ptr desc) {
  const eZUVO_ERR status = zuvo_mgmt_zarko_data_queue_put(chan.rx_queue, std::move(desc));
  if (status == ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_DETAIL_RC(
        MGMT_ZARKO_DATA, status,
        "Rx thread error: failed to put the descriptor on the media channel queue (%d)", chan.id);
    return;
  }
  const std::scoped_lock lock{chan.rx_callback_mutex};
  if (chan.rx_callback) chan.rx_callback(status == ZUVO_ERR_NO_BUFFER);
}

void deliver_in_order(media_cblk& cblk, media_channel& chan, uint16_t seq_num, desc_ptr desc) {
  sZUVO_ZARKO_DATA_RX_CBLK& rx = chan.rx;
  if (seq_num != rx.expected) {
    zarko_data_list_reorder_put(rx.reorder, seq_num, rx.expected, reorder_window_end(chan),
                                std::move(desc));
    return;
  }
  // Waiting for a slow reader would hold up every other channel. The peer sends this one again.
  if (reorder_list_run_length(rx.reorder, seq_add(seq_num, 1)) >=
      zuvo_mgmt_zarko_data_queue_free(chan.rx_queue)) {
    return cblk.link.count_dropped(chan.id);
  }
  for (; desc; desc = zarko_data_list_reorder_get(rx.reorder, rx.expected)) {
    ++rx.expected;
    pass_dgram_to_media(chan, std::move(desc));
  }
}

eZUVO_ERR deliver_through_service(media_channel& chan, const media_rx_service& service,
                                  desc_ptr desc, uint32_t lost) {
  for (bool first = true;; first = false) {
    desc_ptr result;
    if (const eZUVO_ERR status = service(std::exchange(desc, nullptr), result, lost)) {
      return log_media_failure(status, "Rx thread error: failed service layer call!");
    }
    if (!result) return ZUVO_SUCCESS;
    if (!first)
      ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                      "Rx thread: rcvd an extra slice on the media channel queue (%d)", chan.id);
    pass_dgram_to_media(chan, std::move(result));
  }
}

eZUVO_ERR deliver(media_cblk& cblk, media_channel& chan, uint16_t seq_num, desc_ptr desc,
                  uint32_t lost) {
  if (const media_rx_service* service = chan.rx_service.get()) {
    const eZUVO_ERR status = deliver_through_service(chan, *service, std::move(desc), lost);
    if (status == ZUVO_SUCCESS) chan.rx.expected = seq_add(seq_num, 1);
    return status;
  }
  if (uses_sack(cblk, chan)) {
    deliver_in_order(cblk, chan, seq_num, std::move(desc));
  } else {
    // First, so that an answer to this packet acknowledges it.
    chan.rx.expected = seq_add(seq_num, 1);
    pass_dgram_to_media(chan, std::move(desc));
  }
  return ZUVO_SUCCESS;
}

// ---- One packet

// Over TCP nothing is sent twice, so there a full queue is waited for instead.
bool has_room(const media_cblk& cblk, const media_channel& chan) {
  if (zuvo_mgmt_zarko_data_queue_free(chan.rx_queue) > 0) return true;
  zuvo_rtos_thread_yield();
  if (zuvo_mgmt_zarko_data_queue_free(chan.rx_queue) > 0) return true;
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "process_rx: media chan=%d RX queue is full", chan.id);
  return cblk.over_tcp;
}

std::optional<media_packet> parse(const media_channel& chan, const sZUVO_DESC& desc) {
  const auto packet = zuvo_mgmt_zarko_data_protocol_decode(
      {desc.buffer_start, media_frame_gap + desc.chain_length});
  if (!packet) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "Rx processing error: received non-Zarko packet in media channel (%d)",
                    chan.id);
  } else if (packet->hdr.media_chan != chan.id) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "Rx thread error: classification problem (expected %d, got %d)", chan.id,
                    packet->hdr.media_chan);
    return std::nullopt;
  }
  return packet;
}

void check_transport_word(media_cblk& cblk, const media_packet& packet, uint32_t word) {
  if (cblk.options.verify_transport_hdr)
    verify_transport_hdr(cblk.transport_hdr(), packet.hdr, word);
  if (ecn_mark_of(word) == ecn_mark::capable && !zuvo_vgmac_pth_filter_present() &&
      cblk.ecn.is_notice_due()) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "process_rx: Sending a NO_ECN_SUPPORT pkt to disable L3 ECN support.");
    send_no_ecn_support();
  }
}

eZUVO_ERR process_rx(media_cblk& cblk, media_channel& chan, desc_ptr desc, uint32_t transport_word,
                     uint32_t wire_bytes) {
  const bool admitted = chan.active && has_room(cblk, chan);
  cblk.link.count_received(chan.id, wire_bytes, !admitted);
  const auto packet = chan.active ? parse(chan, *desc) : std::nullopt;
  if (!packet) return ZUVO_SUCCESS;
  const sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr = packet->hdr;
  // A full queue holds back the peer's data until our reader makes room, and the peer sends it
  // again. What the packet acknowledges of ours is taken all the same: our own sending must not
  // wait for our reader, who may be waiting for it.
  if (!admitted) {
    if (cblk.is_reliable(chan) && (hdr.has(packet_has_ack) || !hdr.has(packet_sequenced)))
      update_received_acks(cblk, chan, *packet);
    return ZUVO_SUCCESS;
  }
  if (cblk.transport_hdr_enabled) check_transport_word(cblk, *packet, transport_word);

  if (const media_app_handler* handler = chan.app_handler.get();
      handler && hdr.has(packet_application)) {
    if (const eZUVO_ERR status = (*handler)(hdr.word0, hdr.word1)) {
      return log_media_failure(status, "Rx thread error: failed application handler function");
    }
  }
  cblk.link.zarko_data_update_bandwidth_on_loss(0);

  if (!hdr.has(packet_sequenced)) {
    if (cblk.is_reliable(chan)) update_received_acks(cblk, chan, *packet);
    return ZUVO_SUCCESS;
  }
  uint32_t lost = 0;
  if (!cblk.over_tcp) {
    lost = count_losses(cblk, chan, hdr.seq_num, transport_word);
    if (!accept_sequence(cblk, chan, *packet)) return ZUVO_SUCCESS;
  }
  describe_payload(*desc, *packet);
  return deliver(cblk, chan, hdr.seq_num, std::move(desc), lost);
}

void zuvo_mgmt_zarko_data_rx_handler(desc_ptr desc, uint32_t transport_word,
                                     uint32_t classification, uint32_t wire_bytes) {
  media_cblk& cblk = *initialized_cblk();
  const auto chan =
      std::ranges::find(cblk.channels, classification, &media_channel::classification);
  if (chan == cblk.channels.end()) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "Rx thread error: packet recieved with unknown classification, %d: discarding.",
                  classification);
  } else if (const eZUVO_ERR status =
                 process_rx(cblk, *chan, std::move(desc), transport_word, wire_bytes)) {
    ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, status, "Rx thread error: could not service MAC");
  }
}

void reset_rx_cblk(sZUVO_ZARKO_DATA_RX_CBLK& rx) {
  zarko_data_list_reorder_flush(rx.reorder);
  rx.sequence = {};
  rx.expected = 0;
  rx.last_ack_received = 0xFFFF;
  rx.out_of_sequence_mark = rx.ack_needed_mark = rx.far_ahead_mark = false;
  rx.far_ahead_count = 0;
}

}  // namespace

void mgmt_zarko_data_zuvo_init_rx(media_cblk& cblk) {
  mgmt_zarko_data_zuvo_reset_rx(cblk);
  if (const eZUVO_ERR status = zuvo_vgmac_register_rx_handler(zuvo_mgmt_zarko_data_rx_handler)) {
    log_media_failure(status, "ERROR: Could not set a receive handler");
    ZUVO_FATAL();
  }
}

void mgmt_zarko_data_zuvo_reset_rx(media_cblk& cblk) {
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Reset RX control block");
  for (media_channel& chan : cblk.channels) {
    reset_rx_cblk(chan.rx);
    if (const uint32_t purged = purge_closed_queue(chan.rx_queue)) {
      ZUVO_LOG_INFO(
          MGMT_ZARKO_DATA,
          "mgmt_zarko_data_zuvo_reset_rx: Purged %d item(s) from the RX queue of media table for channel %d",
          purged, chan.id);
    }
  }
  cblk.link.reset_rx_rate();
}

}  // namespace zarko
