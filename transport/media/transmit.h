// The steps of one pass of "mgmt_zarko_data_tx_thread", which alone calls them, under
// tx_pass_mutex. Private to the media transport.
#pragma once

#include "transport/media/control_block.h"

namespace zarko {

// ---- transmit.cpp

struct channel_backlog {
  bool packets = false;  // more could be sent at once
  bool ack = false;      // an acknowledgement is waiting out its delay
};

// `hit` says that the channel's retransmit timer expired or the peer asked for a retransmission.
channel_backlog zuvo_mgmt_zarko_data_protocol_service_media(media_cblk& cblk, media_channel& chan,
                                                            bool hit);
void zuvo_mgmt_zarko_data_protocol_service_app(media_cblk& cblk, media_channel& chan);

// Frees every packet that the channel has queued or keeps for retransmission, and says how many
// were queued.
uint32_t flush_tx_queue(media_cblk& cblk, media_channel& chan);

// A channel may be switched off, or a more urgent one may get a packet, at any time.
inline bool may_send(const media_cblk& cblk, const media_channel& chan) {
  return chan.active && chan.priority >= cblk.priority_threshold;
}

// Puts what the channel has received so far into a data packet's header.
void piggyback_ack(const media_cblk& cblk, const media_channel& chan,
                   sZUVO_ZARKO_DATA_PROTOCOL_HDR& hdr);

// Protects, paces, sends and counts an encoded packet.
eZUVO_ERR send_packet(media_cblk& cblk, const media_channel& chan, const sZUVO_DESC& packet);

// ---- retransmit.cpp

// Frees what the peer has acknowledged and sends again what is due. True when it ran out of budget.
bool service_retransmissions(media_cblk& cblk, media_channel& chan, bool hit);

// Serves one request for an image packet. False when there was none.
bool retransmit_img_pkts(media_cblk& cblk, const media_channel& chan);

}  // namespace zarko
