// Media packets past the cipher: the frame header, then SCP's segment header and the reassembly of
// APDUs on the eight message channels, which are read out as their users would. The input is a
// series of frames, each a big-endian 16-bit length and the frame from its gap on.

#include <algorithm>
#include <array>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "tests/fuzz/support.h"
#include "transport/control/scp.h"
#include "transport/media/frame.h"

using namespace zarko;

namespace {

constexpr uint32_t largest_apdu = 4096;
constexpr uint32_t mtu = 1100;

sZUVO_SCP_INSTANCE* scp = nullptr;

// Each input starts from channels that have just asked to be opened, as after the client's start.
void reconnect() {
  for (uint32_t channel = 0; channel < scp_channel_count; ++channel) {
    zuvo_scp_sess_reset(*scp, channel, 0);
    zuvo_scp_sess_connect(*scp, channel, 0, [](eZUVO_SCP_CBACK_EVENT, uint32_t) {});
  }
}

// What a channel's user takes out of it; true when there was an APDU.
bool drain(uint32_t channel) {
  std::array<uint8_t, largest_apdu> buffer;
  bool any = false;
  for (;;) {
    uint32_t copied = 0, remaining = 0;
    if (zuvo_scp_data_receive(*scp, channel, 0, buffer, copied, remaining) != ZUVO_SUCCESS) break;
    any = true;
  }
  return any;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  zuvo_scp_init();
  zuvo_scp_create(scp,
                  {.is_client = true, .max_apdu = largest_apdu, .segment_out = [](desc_ptr) {}});
  zuvo_scp_mtu_set(*scp, mtu);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reconnect();
  byte_reader in{{data, size}};
  while (in.left() > 0) {
    const byte_view frame = in.bytes(in.u16_be());
    if (in.overran()) break;
    const auto packet = zuvo_mgmt_zarko_data_protocol_decode(frame);
    if (!packet) continue;
    // The receive path takes a datagram into one large descriptor.
    if (packet->payload.size() > desc_large_size) continue;
    desc_ptr segment = zuvo_desc_malloc(packet->payload.size());
    if (!segment) continue;
    zuvo_desc_copy_to_buffer(segment->data_start, packet->payload);
    zuvo_scp_rx_pkt_process(*scp, std::move(segment));
  }
  bool any = false;
  for (uint32_t channel = 0; channel < scp_channel_count; ++channel) any |= drain(channel);
  if (any) fuzz::accepted();
  return 0;
}
