// Sending what is new on a channel: data packets, standalone acknowledgements and application
// packets. No payload is copied; a small descriptor with the frame header is chained in front.
//
// A packet has one owner throughout. A reliable one passes to the retransmit list, and a host's
// image packet to the image list, before it is sent; any other is freed once it has been.
#include "transport/media/transmit.h"

#include <algorithm>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "transport/media/concatenate.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

using protocol_hdr = sZUVO_ZARKO_DATA_PROTOCOL_HDR;

constexpr uint64_t ask_for_protection = 1;  // in the header descriptor's context
constexpr uint32_t joins_per_report = 1000;

bool keeps_image_packets(const media_cblk& cblk, const media_channel& chan) {
  return !cblk.is_client && chan.id == ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING;
}

// ---- Encoding

// The padding is zeroed: a buffer still holds whatever packet used it last.
bool append_padding(sZUVO_DESC& payload, size_t count) {
  if (count == 0) return true;
  sZUVO_DESC* last = &desc_last(payload);
  const auto type = last->flags2 & sZUVO_DESC::large ? ZUVO_DESC_TYPE_LARGE : ZUVO_DESC_TYPE_SMALL;
  if (static_cast<size_t>(last->data_end - last->buffer_start) + count >
      zuvo_desc_get_buffer_size(type)) {
    desc_ptr extension = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
    if (!extension) return false;
    last = extension.get();
    last->resize(0);
    desc_append(payload, std::move(extension));
  }
  last->data_end = std::fill_n(last->data_end, count, uint8_t{0});
  return true;
}

// Makes one packet of the two descriptors; none if there is no room for the padding.
desc_ptr encode_pkt(const media_cblk& cblk, protocol_hdr hdr, desc_ptr header, desc_ptr payload) {
  size_t payload_size = zuvo_desc_get_chain_length(*payload);
  hdr.padding = payload_padding(payload_size, cblk.options.encrypting);
  if (!append_padding(*payload, hdr.padding)) return nullptr;
  payload_size += hdr.padding;

  zuvo_mgmt_zarko_data_protocol_encode(frame_of(*header), cblk.options.frame_template, hdr,
                                       payload_size);
  header->data_start += media_frame_gap;
  header->resize(media_frame_overhead);
  header->chain_length = static_cast<uint16_t>(media_frame_overhead + payload_size);
  header->set_context(cblk.options.encrypting ? ask_for_protection : 0);
  desc_append(*header, std::move(payload));
  return header;
}

void keep_for_retransmission(media_cblk& cblk, media_channel& chan, uint16_t seq_num,
                             desc_ptr packet) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  // No send window is wider than its list.
  ZUVO_ASSERT(zarko_data_list_retrans_put(tx.retrans, seq_num, std::move(packet),
                                          media_clock_ms()) == ZUVO_SUCCESS);
  const uint32_t size = zarko_data_list_retrans_size(tx.retrans);
  if (size == 1) zuvo_rtos_timer_restart(*tx.retransmit_timer, cblk.link.rto());
  if (size > tx.largest_list_size) {
    tx.largest_list_size = size;
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Tx thread debug: new max window (%d) for media channel %d",
                    size, chan.id);
  }
}

eZUVO_ERR send_first_time(media_cblk& cblk, const media_channel& chan, const sZUVO_DESC& packet) {
  const eZUVO_ERR status = send_packet(cblk, chan, packet);
  return status == ZUVO_SUCCESS
             ? status
             : log_media_failure(status, "Tx thread error: failed to send packet to VGMAC");
}

eZUVO_ERR encode_and_queue_pkt(media_cblk& cblk, media_channel& chan, const protocol_hdr& hdr,
                               desc_ptr header, desc_ptr payload) {
  const bool reliable = cblk.is_reliable(chan);
  desc_ptr packet = encode_pkt(cblk, hdr, std::move(header), std::move(payload));
  if (!packet) return ZUVO_ERR_NO_BUFFER;

  // A packet that the service swallows leaves a gap, which a reliable channel could never close.
  if (!reliable) ++chan.tx.next_seq_num;
  if (const media_tx_service* service = chan.tx_service.get()) {
    if (const eZUVO_ERR status = (*service)(packet)) {
      return log_media_failure(status, "Tx thread error: failed service layer call!");
    }
    if (!packet) return ZUVO_SUCCESS;
  }

  const sZUVO_DESC& encoded = *packet;
  if (reliable) {
    keep_for_retransmission(cblk, chan, hdr.seq_num, std::move(packet));
    ++chan.tx.next_seq_num;
    chan.tx.last_ack_sent = hdr.ack_num;
  } else if (keeps_image_packets(cblk, chan)) {
    mgmt_zarko_data_pkt_list_put(cblk.img_packets, hdr.seq_num, std::move(packet));
  }
  return send_first_time(cblk, chan, encoded);
}

// ---- Control packets

struct control_buffers {
  desc_ptr header;
  desc_ptr payload;
};

std::optional<control_buffers> get_control_buffers(const char* no_small, const char* no_large) {
  desc_ptr header = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
  desc_ptr payload = header ? zuvo_desc_get(ZUVO_DESC_TYPE_LARGE) : nullptr;
  if (payload) return control_buffers{std::move(header), std::move(payload)};
  ZUVO_LOG_DETAIL_RC(MGMT_ZARKO_DATA, ZUVO_ERR_NO_BUFFER, "%s", header ? no_large : no_small);
  return std::nullopt;
}

eZUVO_ERR send_control_packet(media_cblk& cblk, media_channel& chan, protocol_hdr hdr,
                              control_buffers buffers) {
  hdr.media_chan = chan.id;
  hdr.seq_num = static_cast<uint16_t>(++cblk.unsequenced_count);
  chan.tx.last_ack_sent = hdr.ack_num;
  const desc_ptr packet =
      encode_pkt(cblk, hdr, std::move(buffers.header), std::move(buffers.payload));
  return packet ? send_first_time(cblk, chan, *packet) : ZUVO_ERR_NO_BUFFER;
}

// ---- Acknowledgements

bool has_unacked_arrivals(const media_channel& chan) {
  return chan.tx.last_ack_sent != chan.rx.ack_num();
}

bool is_ack_urgent(const media_channel& chan) {
  return chan.rx.out_of_sequence_mark || chan.rx.ack_needed_mark || chan.rx.far_ahead_mark;
}

bool is_standalone_ack_due(const media_channel& chan) {
  return is_ack_urgent(chan) || (has_unacked_arrivals(chan) &&
                                 media_clock_ms() - chan.tx.last_ack_time_ms >= chan.ack_delay_ms);
}

// Notes that a packet is about to acknowledge, and gives its flags. The marks are cleared before
// the acknowledgement number is read, so that none is lost to a packet arriving in between.
uint8_t begin_ack(media_channel& chan) {
  if (!is_ack_urgent(chan) && !has_unacked_arrivals(chan)) return packet_has_ack;
  chan.rx.ack_needed_mark = chan.rx.far_ahead_mark = false;
  chan.rx.far_ahead_count = 0;
  chan.tx.last_ack_time_ms = media_clock_ms();
  return chan.rx.out_of_sequence_mark.exchange(false) ? packet_has_ack | packet_asks_for_ack
                                                      : packet_has_ack;
}

void send_standalone_ack(media_cblk& cblk, media_channel& chan) {
  auto buffers = get_control_buffers(
      "Tx thread error: failed to allocate a small descriptor for Zarko control packet",
      "Tx thread error: failed to allocate a large descriptor for Zarko control packet");
  if (!buffers) return;
  protocol_hdr hdr{.flags = begin_ack(chan), .ack_num = chan.rx.ack_num()};
  if (cblk.options.selective_ack) {
    hdr.selective_ack =
        encode_standalone_runs(zarko_data_list_reorder_get_pkt_runs(chan.rx.reorder, hdr.ack_num),
                               buffers->payload->data());
  }
  buffers->payload->resize(hdr.selective_ack);
  send_control_packet(cblk, chan, hdr, std::move(*buffers));
}

// ---- Data

void concatenate(media_cblk& cblk, media_channel& chan, sZUVO_DESC& head) {
  const uint32_t before = cblk.concatenation_count;
  cblk.concatenation_count += concatenate_packets(head, chan.tx_queue, cblk.concatenation_limit);
  if (cblk.concatenation_count / joins_per_report != before / joins_per_report) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Tx thread report: %ld of %lld packets concatenated",
                    long{cblk.concatenation_count},
                    static_cast<long long>(cblk.link.chan_statistics().packets_sent[chan.id]));
  }
}

eZUVO_ERR send_next_packet(media_cblk& cblk, media_channel& chan) {
  // The header first: without one, the payload is better off in its queue.
  desc_ptr header = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
  if (!header)
    return log_media_failure(ZUVO_ERR_NO_BUFFER,
                             "Tx thread error: failed to allocate small descriptor");
  desc_ptr payload = zuvo_mgmt_zarko_data_queue_get(chan.tx_queue);
  if (!payload) return ZUVO_SUCCESS;  // its sender has culled it
  if (chan.concatenate) concatenate(cblk, chan, *payload);

  protocol_hdr hdr{.media_chan = chan.id,
                   .flags = packet_sequenced | packet_has_ack,
                   .seq_num = chan.tx.next_seq_num,
                   .word0 = media_ctxt_word0(payload->context()),
                   .word1 = media_ctxt_word1(payload->context())};
  if (cblk.is_reliable(chan)) {
    hdr.flags |= begin_ack(chan);
    piggyback_ack(cblk, chan, hdr);
  }
  const eZUVO_ERR status =
      encode_and_queue_pkt(cblk, chan, hdr, std::move(header), std::move(payload));
  return status == ZUVO_SUCCESS
             ? status
             : log_media_failure(status,
                                 "Tx thread error: failed to encode and queue media packet!");
}

bool has_queued_work(const media_cblk& cblk, const media_channel& chan) {
  return zuvo_mgmt_zarko_data_queue_used(chan.tx_queue) > 0 ||
         (keeps_image_packets(cblk, chan) && zuvo_rtos_queue_num_msgs(cblk.img_requests) > 0);
}

// Sends up to the channel's weight in new packets, and says whether more could follow at once.
bool service_media(media_cblk& cblk, media_channel& chan) {
  const bool reliable = cblk.is_reliable(chan);
  const uint32_t window =
      reliable ? chan.send_window - zarko_data_list_retrans_size(chan.tx.retrans) : chan.weight;

  eZUVO_ERR status = ZUVO_SUCCESS;
  for (uint32_t slots = std::min(window, chan.weight); slots > 0 && status == ZUVO_SUCCESS;
       --slots) {
    if (!may_send(cblk, chan) || !has_queued_work(cblk, chan)) break;
    if (keeps_image_packets(cblk, chan) && retransmit_img_pkts(cblk, chan)) continue;
    status = send_next_packet(cblk, chan);
  }
  // Also when data is queued but could not go: two ends with full windows must still hear each
  // other.
  if (reliable && is_standalone_ack_due(chan)) send_standalone_ack(cblk, chan);

  if (status != ZUVO_SUCCESS)
    log_media_failure(status, "Tx thread: error while servicing media channel");
  // An empty pool is not refilled by trying again at once.
  return window > 0 && status != ZUVO_ERR_NO_BUFFER && has_queued_work(cblk, chan);
}

}  // namespace

void piggyback_ack(const media_cblk& cblk, const media_channel& chan, protocol_hdr& hdr) {
  hdr.ack_num = chan.rx.ack_num();
  if (!cblk.options.selective_ack) return;
  hdr.selective_ack = encode_piggybacked_run(
      zarko_data_list_reorder_get_pkt_runs(chan.rx.reorder, hdr.ack_num), chan.id);
}

eZUVO_ERR send_packet(media_cblk& cblk, const media_channel& chan, const sZUVO_DESC& packet) {
  const uint32_t word =
      make_transport_hdr(cblk.transport_hdr(), read_protocol_hdr(frame_of(packet)));
  uint32_t wire_bytes = 0;
  const eZUVO_ERR status = zuvo_vgmac_encrypt_and_send(packet, word, wire_bytes);
  if (status == ZUVO_SUCCESS) cblk.link.count_sent(chan.id, packet.chain_length, wire_bytes);
  return status;
}

uint32_t flush_tx_queue(media_cblk& cblk, media_channel& chan) {
  sZUVO_ZARKO_DATA_TX_CBLK& tx = chan.tx;
  if (const uint32_t remaining = std::exchange(tx.retransmit_remaining, 0)) {
    ZUVO_LOG_DETAIL(
        MGMT_ZARKO_DATA,
        "zuvo_mgmt_zarko_data_protocol_service_media: media (chan %d) deactivated; setting remaining packets from %d to 0",
        chan.id, remaining);
  }
  if (chan.reliable && zarko_data_list_retrans_size(tx.retrans) > 0) {
    zuvo_rtos_timer_deactivate(*tx.retransmit_timer);
    zarko_data_list_retrans_flush(tx.retrans);
  }
  if (keeps_image_packets(cblk, chan)) {
    zuvo_rtos_queue_flush(cblk.img_requests);
    mgmt_zarko_data_pkt_list_flush(cblk.img_packets);
  }
  return purge_closed_queue(chan.tx_queue);
}

channel_backlog zuvo_mgmt_zarko_data_protocol_service_media(media_cblk& cblk, media_channel& chan,
                                                            bool hit) {
  if (!chan.active) {
    flush_tx_queue(cblk, chan);
    return {};
  }
  if (cblk.is_client && chan.id == ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING) return {};
  if (!cblk.is_reliable(chan)) return {.packets = service_media(cblk, chan)};

  bool more = service_retransmissions(cblk, chan, hit);
  if (chan.tx.retransmit_remaining == 0) more = service_media(cblk, chan);
  return {.packets = more, .ack = has_unacked_arrivals(chan)};
}

void zuvo_mgmt_zarko_data_protocol_service_app(media_cblk& cblk, media_channel& chan) {
  for (size_t count = zuvo_rtos_queue_num_msgs(chan.tx.app_queue); count > 0; --count) {
    const auto message = zuvo_rtos_queue_get(chan.tx.app_queue, ZUVO_RTOS_NO_WAIT);
    if (!message || !chan.active) continue;
    auto buffers = get_control_buffers(
        "Tx thread error: failed to allocate a small descriptor for Zarko application packet",
        "Tx thread error: failed to allocate a large descriptor for Zarko application packet");
    if (!buffers) return;

    // Unencrypted, the filling counts as payload and not as padding.
    buffers->payload->resize(cblk.options.encrypting ? 0 : min_plain_payload);
    std::ranges::fill(buffers->payload->data(), uint8_t{0});
    const protocol_hdr hdr{.flags = packet_application,
                           .ack_num = chan.rx.ack_num(),
                           .word0 = message->code,
                           .word1 = message->argument};
    if (const eZUVO_ERR status = send_control_packet(cblk, chan, hdr, std::move(*buffers))) {
      log_media_failure(status, "Tx thread error: failed to encode and queue media packet!");
      log_media_failure(status, "Tx thread: error while servicing application channel");
      return;
    }
  }
}

}  // namespace zarko
