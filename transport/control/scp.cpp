// SCP instances: argument checks, and routing to the channel that a call or a packet names.
#include "transport/control/scp.h"

#include <deque>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "transport/control/scp_channel.h"

namespace zarko {

// Each channel keeps a reference to `link`, so an instance must stay at its address as well.
struct sZUVO_SCP_INSTANCE {
  scp_link link;
  std::deque<scp_channel> channels;  // a deque, since a channel must never move
};

namespace {

constexpr size_t max_instances = 8;

struct scp_layer {
  bool initialized = false;
  // A deque, because callers keep pointers to the instances while later ones are added at the end.
  std::deque<sZUVO_SCP_INSTANCE> instances;
};

immortal<scp_layer> layer;  // changes during start-up only

bool in_range(uint32_t channel, uint32_t pri) {
  return channel < scp_channel_count && pri < scp_pri_count;
}

}  // namespace

std::optional<scp_header> parse_scp_header(byte_view packet) {
  constexpr const char* function = "zuvo_scp_rx_pkt_process";
  constexpr eZUVO_ERR status = ZUVO_ERR_NOT_SUPPORTED;
  byte_reader in{packet};
  const uint8_t channel = in.u8();
  const uint8_t pri = in.u8();
  const uint8_t type = in.u8();
  in.skip(1);

  // Shortness is tested first, since the fields mean nothing if the reads ran past the end.
  if (in.overran()) {
    ZUVO_LOG_ERROR(SCP, status, "%s: Bad SCP header: Packet too short (%zu). ***", function,
                   packet.size());
  } else if (pri >= scp_pri_count) {
    ZUVO_LOG_ERROR(SCP, status, "%s: Bad SCP header: PRI out of range (%d). ***", function, pri);
  } else if (channel >= scp_channel_count) {
    ZUVO_LOG_ERROR(SCP, status, "%s: Bad SCP header: Channel ID out of range (%d). ***", function,
                   channel);
  } else if (scp_packet_type{type} > scp_packet_type::ok) {
    ZUVO_LOG_ERROR(SCP, status, "%s: Bad SCP header: Invalid packet type (%d). ***", function,
                   type);
  } else {
    // PRI is checked but not passed on, as there is just one slot.
    return scp_header{channel, scp_packet_type{type}};
  }
  return std::nullopt;
}

eZUVO_ERR zuvo_scp_init() {
  if (layer->initialized) return ZUVO_ERR_NOT_READY;
  layer->initialized = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_scp_create(sZUVO_SCP_INSTANCE*& instance, sZUVO_SCP_CONFIG config) {
  instance = nullptr;
  if (!layer->initialized) return ZUVO_ERR_NOT_READY;
  // Running out of instances or leaving out `segment_out` is fatal, not an error for the caller to
  // handle.
  ZUVO_ASSERT(config.segment_out && layer->instances.size() < max_instances);

  instance = &layer->instances.emplace_back();
  // The configuration must be in place before the channels are made: each constructor reads
  // `max_apdu` from it to open its SAR.
  instance->link.config = std::move(config);
  // The channels are added in order of their ids, so a channel number serves directly as the index
  // everywhere below.
  for (uint8_t id = 0; id < scp_channel_count; ++id) {
    instance->channels.emplace_back(instance->link, id);
  }
  return ZUVO_SUCCESS;
}

// An APDU already being cut keeps the size it began with; the next one takes the new value.
void zuvo_scp_mtu_set(sZUVO_SCP_INSTANCE& scp, uint32_t mtu) { scp.link.mtu = mtu; }

eZUVO_ERR zuvo_scp_sess_connect(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                                scp_cback callback) {
  ZUVO_ASSERT(in_range(channel, pri));
  // The role comes from the configuration, so both sides make the same call: a client sends
  // INVITE, a server waits for it.
  const scp_event event = scp.link.config.is_client ? SCP_EVENT_CLIENT_OPEN : SCP_EVENT_SERVER_OPEN;
  return scp.channels[channel].scp_fsm({.event = event, .callback = std::move(callback)});
}

eZUVO_ERR zuvo_scp_sess_reset(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri) {
  ZUVO_ASSERT(in_range(channel, pri));
  return scp.channels[channel].scp_fsm({SCP_EVENT_RESET});
}

void zuvo_scp_link_closed(sZUVO_SCP_INSTANCE& scp) {
  // Channels that are ready or open ignore this.
  for (scp_channel& channel : scp.channels) channel.end_handshake();
}

eZUVO_ERR zuvo_scp_rx_pkt_process(sZUVO_SCP_INSTANCE& scp, desc_ptr packet) {
  const std::optional header = parse_scp_header(packet->data());
  if (!header) return ZUVO_ERR_NOT_SUPPORTED;
  scp_channel& channel = scp.channels[header->channel];
  if (header->type == scp_packet_type::data) {
    return channel.scp_fsm({SCP_EVENT_RX_DATA, std::move(packet)});
  }
  // The header has been copied out, so the descriptor is released now and is not held during the
  // step, which may block while sending an OK.
  packet.reset();
  return channel.scp_fsm(
      {header->type == scp_packet_type::invite ? SCP_EVENT_INVITE : SCP_EVENT_OK});
}

eZUVO_ERR zuvo_scp_data_send(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                             byte_view apdu, uint32_t& sent) {
  sent = 0;
  const sZUVO_SCP_CONFIG& config = scp.link.config;
  // On a reliable channel the length is not limited here.
  if (config.unreliable && apdu.size() > config.max_apdu) return ZUVO_ERR_INVALID_PARAM;
  if (!in_range(channel, pri)) return ZUVO_ERR_INVALID_PARAM;
  // Without this test the marker would pass for a huge MTU, which zuvo_sar_segment would cut down
  // to the large descriptor size and use.
  if (scp.link.mtu == scp_link::mtu_not_set) return ZUVO_ERR_NOT_READY;
  return scp.channels[channel].send(apdu, sent);
}

eZUVO_ERR zuvo_scp_data_receive(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                                byte_span buffer, uint32_t& copied, uint32_t& remaining) {
  // Cleared here because the returns for a bad channel or one that is not open never reach
  // zuvo_sar_retrieve, which clears them too.
  copied = remaining = 0;
  if (!in_range(channel, pri)) return ZUVO_ERR_INVALID_PARAM;
  return scp.channels[channel].receive(buffer, copied, remaining);
}

eZUVO_ERR zuvo_scp_apdu_flush(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri) {
  if (!in_range(channel, pri)) return ZUVO_ERR_INVALID_PARAM;
  // The channel does not test its state for this: SAR is empty unless the channel is open, so a
  // closed one gives ZUVO_ERR_NO_BUFFER.
  return scp.channels[channel].flush();
}

}  // namespace zarko
