// Audio packets as the client's soft audio takes them from the transport: on channel 13 straight to
// the playback pump, on channel 12 as HD-audio stream packets through the receive service, which
// decompresses them into PCM packets first. The pump conceals gaps, rebuilds a lost packet from
// parity, decodes into its ring and feeds a device that takes everything.
//
// The input's first byte says whether parity was negotiated (bit 0); then come packets, each a
// byte whose bit 0 picks channel 12, the two words of the media context (big-endian), a
// big-endian 16-bit length, and the packet: for channel 13 the audio packet, for channel 12 the
// stream packet, which goes into a frame of its own.

#include <algorithm>

#include "audio/client/control_block.h"
#include "audio/client/playback_pump.h"
#include "audio/codec/cmprs.h"
#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "tests/fuzz/support.h"
#include "transport/media/frame.h"

using namespace zarko;

namespace {

constexpr int most_outputs = 64;

const sZUVO_AUDIO_DEVICE_OPS device{
    .write =
        [](byte_view bytes, uint32_t& taken) {
          taken = static_cast<uint32_t>(bytes.size());
          return ZUVO_SUCCESS;
        },
    .set_volume = [](std::span<const int32_t>) { return ZUVO_SUCCESS; },
};

playback_pump* pump = nullptr;
uint16_t seq_num = 0;

// The stream packet in a frame, as the transport's receive path leaves one of channel 12: the
// frame at the start of the buffer and counted from its gap on.
desc_ptr stream_packet_of(byte_view payload, uint32_t word0, uint32_t word1) {
  const size_t size = media_frame_hdr_size + payload.size();
  if (size > desc_large_size) return {};
  desc_ptr desc = zuvo_desc_malloc(size);
  if (!desc || desc->next) return {};
  static const sZUVO_ZARKO_DATA_FRAME_HDR header = zuvo_mgmt_zarko_data_protocol_init_hdr({}, {});
  const sZUVO_ZARKO_DATA_PROTOCOL_HDR hdr{.media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS,
                                          .flags = packet_sequenced,
                                          .seq_num = seq_num++,
                                          .word0 = word0,
                                          .word1 = word1};
  zuvo_mgmt_zarko_data_protocol_encode(frame_span{desc->buffer_start, media_frame_hdr_size}, header,
                                       hdr, payload.size());
  std::ranges::copy(payload, desc->buffer_start + media_frame_hdr_size);
  desc->set_context(make_media_ctxt(word0, word1));
  desc->chain_length = static_cast<uint16_t>(size - media_frame_gap);
  return desc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  zuvo_audio_cmprs_init();
  pump = new playback_pump;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{{data, size}};
  const uint8_t options = in.u8();
  if (in.overran()) return 0;
  zuvo_audio_cmprs_reset();
  pump->reset(options & 1);
  seq_num = 0;

  while (in.left() > 0) {
    const bool stream = in.u8() & 1;
    const uint32_t word0 = in.u32_be();
    const uint32_t word1 = in.u32_be();
    const byte_view packet = in.bytes(in.u16_be());
    if (in.overran()) break;
    if (!stream) {
      if (audio_rtp_header_valid(packet)) fuzz::accepted();
      pump->receive(packet, word0, device);
      continue;
    }
    desc_ptr delivered;
    uint32_t lost = 0;
    mgmt_zarko_data_rx_service_audio(stream_packet_of(packet, word0, word1), delivered, lost);
    if (!delivered) continue;
    // As the pump drains its queue.
    const byte_view bytes =
        delivered->data().first(std::min<size_t>(delivered->size(), delivered->chain_length));
    if (bytes.size() > audio_header_size) fuzz::accepted();
    if (!bytes.empty()) pump->receive(bytes, media_ctxt_word0(delivered->context()), device);
  }
  for (int i = 0; i < most_outputs && pump->output(device); ++i) {
  }
  if (!zuvo_desc_all_free()) __builtin_trap();
  return 0;
}
