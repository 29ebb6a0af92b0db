// Image packets on media channel 2 as the client's image service takes them from the transport:
// followed by their sequence numbers, gathered into slices, and let go whole in order, or given up
// on when they wait too long. Each slice that leaves is answered as the decoder would, by its
// status, which the acknowledgements on the ufcc carry back; a loss starts the requests for repair.
//
// The input's first byte switches repair on (bit 0) and picks the status of the slices (bits 1-3);
// then come frames, each a big-endian 16-bit length, the milliseconds that pass before it, and the
// frame from its gap on.

#include <algorithm>

#include "imaging/service/receive_service.h"
#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "runtime/rtos/clock.h"
#include "tests/fuzz/support.h"
#include "transport/media/frame.h"

using namespace zarko;
using namespace zarko::img;

namespace {

// The control channels take every APDU and have none to give.
class null_link final : public img_control_link {
 public:
  eZUVO_ERR connect(control_cback) override { return ZUVO_SUCCESS; }
  eZUVO_ERR disconnect() override { return ZUVO_SUCCESS; }
  eZUVO_ERR send(byte_view) override { return ZUVO_SUCCESS; }
  eZUVO_ERR receive(byte_span, uint32_t& copied, uint32_t& remaining) override {
    copied = remaining = 0;
    return ZUVO_ERR_NO_BUFFER;
  }
  void flush() override {}
};

class null_transport final : public img_transport {
 public:
  img_control_link& fcc() override { return link_; }
  img_control_link& ufcc() override { return link_; }
  eZUVO_ERR set_tx_service(media_tx_service) override { return ZUVO_SUCCESS; }
  eZUVO_ERR set_rx_service(media_rx_service) override { return ZUVO_SUCCESS; }
  eZUVO_ERR set_mtu_callback(media_mtu_callback) override { return ZUVO_SUCCESS; }
  void set_slice_callback(std::function<void()>) override {}
  uint32_t queued_slices() override { return 0; }
  desc_ptr receive_slice() override { return {}; }
  eZUVO_ERR resend_packet(uint16_t) override { return ZUVO_SUCCESS; }
  uint32_t smoothed_rtt_ms() override { return 20; }

 private:
  null_link link_;
};

constexpr eZUVO_IMG_DECODER_STATUS statuses[] = {
    ZUVO_IMG_DECODER_STATUS_OK,         ZUVO_IMG_DECODER_STATUS_DROPPED,
    ZUVO_IMG_DECODER_STATUS_BAD_REF,    ZUVO_IMG_DECODER_STATUS_BAD_DECODE,
    ZUVO_IMG_DECODER_STATUS_CACHE_MISS,
};

null_transport* transport = nullptr;
event_queue* events = nullptr;
receive_service* service = nullptr;

// The packet as the transport's receive path leaves it: the frame at the start of the buffer, the
// payload as the data, and the media context in the descriptor.
desc_ptr packet_of(byte_view frame, const media_packet& packet) {
  desc_ptr desc = zuvo_desc_malloc(frame.size());
  if (!desc || desc->next) return {};
  std::ranges::copy(frame, desc->buffer_start);
  desc->set_context(make_media_ctxt(packet.hdr.word0, packet.hdr.word1));
  desc->data_start = desc->buffer_start + media_frame_hdr_size;
  desc->resize(packet.payload.size());
  desc->chain_length = static_cast<uint16_t>(packet.payload.size());
  return desc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  transport = new null_transport;
  events = new event_queue;
  service = new receive_service{*transport, *events};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{{data, size}};
  const uint8_t options = in.u8();
  if (in.overran()) return 0;
  service->zuvo_mgmt_img_zarko_service_reset();
  if (options & 1) {
    service->mgmt_img_pkt_retrans_enable();
  } else {
    service->mgmt_img_pkt_retrans_disable();
  }
  service->allow_requests(true);
  service->zuvo_mgmt_img_zarko_service_enable();
  const eZUVO_IMG_DECODER_STATUS status = statuses[(options >> 1 & 7) % std::size(statuses)];

  while (in.left() > 0) {
    const uint16_t length = in.u16_be();
    const uint8_t elapsed_ms = in.u8();
    const byte_view frame = in.bytes(length);
    if (in.overran()) break;
    rtos_clock_advance(elapsed_ms);
    const auto packet = zuvo_mgmt_zarko_data_protocol_decode(frame);
    if (!packet || packet->hdr.media_chan != ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING) continue;
    desc_ptr desc = packet_of(frame, *packet);
    if (!desc) continue;
    // As the transport asks for more until no slice comes.
    for (;;) {
      desc_ptr slice;
      uint32_t lost = 0;
      service->zuvo_mgmt_img_zarko_service_rx(std::exchange(desc, nullptr), slice, lost);
      if (!slice) break;
      fuzz::accepted();
      const packet_context context{.word1 = media_ctxt_word1(slice->context())};
      service->slice_consumed(context.slice_id());
      service->handle_slice_response({{.status = status, .slice_id = context.slice_id()}});
    }
  }
  // A slice still waiting for its packets holds them until the service lets it go.
  service->zuvo_mgmt_img_zarko_service_disable();
  if (!zuvo_desc_all_free()) __builtin_trap();
  return 0;
}
