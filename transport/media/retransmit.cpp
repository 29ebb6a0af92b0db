// Recovering lost packets, on "mgmt_zarko_data_tx_thread".
//
// Without selective acknowledgement the receiver keeps nothing that comes after a gap, so the
// sender goes back and sends its whole list again. With it, only the packets that the peer reports
// missing or that are one time-out old are sent again. Either way the channel sends nothing new
// while retransmit_remaining is not 0.
#include <algorithm>

#include "runtime/event_log.h"
#include "transport/media/transmit.h"

namespace zarko {
namespace {

// Once something is overdue, the list is looked through this many times in a time-out.
constexpr uint32_t checks_per_rto = 16;

bool resend(media_cblk& cblk, const media_channel& chan, sZUVO_DESC& packet) {
  auto hdr = read_protocol_hdr(frame_of(packet));
  piggyback_ack(cblk, chan, hdr);
  write_protocol_hdr(frame_of(packet), hdr);
  const eZUVO_ERR status = send_packet(cblk, chan, packet);
  if (status != ZUVO_SUCCESS)
    log_media_failure(status, "Tx thread error: failed to send packet to VGMAC during retransmit");
  return status == ZUVO_SUCCESS;
}

// ---- Go-back

void free_acked_packets(const media_cblk& cblk, media_channel& chan) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  const uint16_t ack_num = chan.rx.last_ack_received;
  if (!seq_in_range(ack_num, tx.oldest_unacked, tx.next_seq_num)) return;

  for (; tx.oldest_unacked != seq_add(ack_num, 1); ++tx.oldest_unacked) {
    if (zarko_data_list_retrans_get_seq_num(tx.retrans, tx.oldest_unacked)) continue;
    ZUVO_LOG_ERROR(
        MGMT_ZARKO_DATA, ZUVO_ERR_NOT_FOUND,
        "Tx thread error: failed retrieve datagram %d from retransmit list (media_chan=%d)",
        tx.oldest_unacked, chan.id);
  }
  if (zarko_data_list_retrans_size(tx.retrans) > 0) {
    zuvo_rtos_timer_restart(*tx.retransmit_timer, cblk.link.rto());
  } else {
    zuvo_rtos_timer_deactivate(*tx.retransmit_timer);
  }
}

// The list turns once around over as many passes as the budget needs, and is then in order again.
bool retransmit_media(media_cblk& cblk, media_channel& chan) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  if (tx.retransmit_remaining == 0)
    tx.retransmit_remaining = zarko_data_list_retrans_size(tx.retrans);
  if (tx.retransmit_remaining == 0) return false;

  for (uint32_t budget = std::min(chan.weight, tx.retransmit_remaining);
       budget > 0 && may_send(cblk, chan); --budget) {
    --tx.retransmit_remaining;
    if (!resend(cblk, chan, *retrans_list_rotate(tx.retrans))) break;
  }
  if (tx.retransmit_remaining > 0) return true;
  zuvo_rtos_timer_restart(*tx.retransmit_timer, cblk.link.rto());
  return false;
}

// ---- Selective

void free_acked_packets_selective(sZUVO_ZARKO_DATA_TX_CBLK& tx) {
  if (retrans_list_remove_received(tx.retrans) > 0 &&
      zarko_data_list_retrans_size(tx.retrans) == 0) {
    zuvo_rtos_timer_deactivate(*tx.retransmit_timer);
  }
}

// Recovery lasts until all that was sent before it has been acknowledged.
bool retransmit_media_selective(media_cblk& cblk, media_channel& chan) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  const uint32_t rto = cblk.link.rto();
  uint32_t resent = 0;
  while (resent < chan.weight && may_send(cblk, chan)) {
    sZUVO_DESC* packet = retrans_list_next_due(tx.retrans, media_clock_ms(), rto);
    if (!packet || !resend(cblk, chan, *packet)) break;
    ++resent;
  }
  const uint32_t size = zarko_data_list_retrans_size(tx.retrans);
  if (resent > 0 || tx.retransmit_remaining > 0) tx.retransmit_remaining = size;
  if (size > 0) zuvo_rtos_timer_restart(*tx.retransmit_timer, rto / checks_per_rto + 1);
  return resent == chan.weight;
}

}  // namespace

bool service_retransmissions(media_cblk& cblk, media_channel& chan, bool hit) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  const bool recovering = tx.retransmit_remaining > 0;
  if (hit && recovering) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "retransmit flag on media chan %d (remaining=%d)", chan.id,
                    tx.retransmit_remaining);
  }
  if (cblk.options.selective_ack) {
    free_acked_packets_selective(tx);
    const bool missing = tx.missing_reported.exchange(false);
    return (hit || missing || recovering) && retransmit_media_selective(cblk, chan);
  }
  if (!recovering) free_acked_packets(cblk, chan);
  return (hit || recovering) && retransmit_media(cblk, chan);
}

bool retransmit_img_pkts(media_cblk& cblk, const media_channel& chan) {
  const std::optional<uint16_t> seq_num = zuvo_rtos_queue_get(cblk.img_requests, ZUVO_RTOS_NO_WAIT);
  if (!seq_num) return false;

  const sZUVO_DESC* packet = mgmt_zarko_data_pkt_list_get(cblk.img_packets, *seq_num);
  if (!packet) {
    ZUVO_LOG_DETAIL_RC(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_FOUND,
                       "---> retransmit_img_pkts: failed to find packet (seq_num=%d)", *seq_num);
  } else if (const uint16_t found = read_protocol_hdr(frame_of(*packet)).seq_num;
             found != *seq_num) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                   "---> retransmit_img_pkts: failed retrieve pkt (seq_num got=%d expected=%d)",
                   found, *seq_num);
  } else if (const eZUVO_ERR status = send_packet(cblk, chan, *packet)) {
    log_media_failure(status, "retransmit_img_pkts: failed to send packet to VGMAC");
  }
  return true;
}

}  // namespace zarko
