// Media packets past the cipher: the frame header, then, on each of the three control channels,
// SCP's segment header and the reassembly of APDUs on its eight message channels, which are read
// out as their users would. The channels differ as the control services set them up: the fcc
// takes APDUs of up to 4,000 bytes, the ufcc loses packets and takes 450, and the hdc takes
// 132,096. The input is a series of frames, each a big-endian 16-bit length and the frame from its
// gap on; the frame's media channel picks the control channel.

#include <algorithm>
#include <array>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "tests/fuzz/support.h"
#include "transport/control/control_channels.h"
#include "transport/control/scp.h"
#include "transport/media/frame.h"

using namespace zarko;

namespace {

constexpr uint32_t mtu = 1100;
constexpr size_t read_size = 4096;

struct control_channel {
  eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan;
  uint32_t largest_apdu;
  bool unreliable;
  sZUVO_SCP_INSTANCE* scp = nullptr;
};

std::array<control_channel, 3> channels{{
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC, fcc_largest_apdu, false},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, ufcc_largest_apdu, true},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, hdc_largest_apdu, false},
}};

// Each input starts from channels that have just asked to be opened, as after the client's start.
void reconnect(sZUVO_SCP_INSTANCE& scp) {
  for (uint32_t channel = 0; channel < scp_channel_count; ++channel) {
    zuvo_scp_sess_reset(scp, channel, 0);
    zuvo_scp_sess_connect(scp, channel, 0, [](eZUVO_SCP_CBACK_EVENT, uint32_t) {});
  }
}

// What a channel's user takes out of it, a piece at a time; true when there was an APDU.
bool drain(sZUVO_SCP_INSTANCE& scp, uint32_t channel) {
  std::array<uint8_t, read_size> buffer;
  bool any = false;
  for (;;) {
    uint32_t copied = 0, remaining = 0;
    if (zuvo_scp_data_receive(scp, channel, 0, buffer, copied, remaining) != ZUVO_SUCCESS) break;
    any = true;
  }
  return any;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  zuvo_scp_init();
  for (control_channel& each : channels) {
    zuvo_scp_create(each.scp, {.is_client = true,
                               .unreliable = each.unreliable,
                               .max_apdu = each.largest_apdu,
                               .segment_out = [](desc_ptr) {}});
    zuvo_scp_mtu_set(*each.scp, mtu);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const control_channel& each : channels) reconnect(*each.scp);
  byte_reader in{{data, size}};
  while (in.left() > 0) {
    const byte_view frame = in.bytes(in.u16_be());
    if (in.overran()) break;
    const auto packet = zuvo_mgmt_zarko_data_protocol_decode(frame);
    if (!packet) continue;
    const auto to =
        std::ranges::find(channels, packet->hdr.media_chan, &control_channel::media_chan);
    if (to == channels.end()) continue;
    // The receive path takes a datagram into one large descriptor.
    if (packet->payload.size() > desc_large_size) continue;
    desc_ptr segment = zuvo_desc_malloc(packet->payload.size());
    if (!segment) continue;
    zuvo_desc_copy_to_buffer(segment->data_start, packet->payload);
    zuvo_scp_rx_pkt_process(*to->scp, std::move(segment));
  }
  bool any = false;
  for (const control_channel& each : channels) {
    for (uint32_t channel = 0; channel < scp_channel_count; ++channel) {
      any |= drain(*each.scp, channel);
    }
  }
  if (any) fuzz::accepted();
  // Whatever the packets were, closing the channels gives back every descriptor.
  for (const control_channel& each : channels) {
    for (uint32_t channel = 0; channel < scp_channel_count; ++channel) {
      zuvo_scp_sess_reset(*each.scp, channel, 0);
    }
  }
  if (!zuvo_desc_all_free()) __builtin_trap();
  return 0;
}
