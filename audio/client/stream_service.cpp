// The receive service of media channel 12, on the transport's receive thread: every HD-audio stream
// packet becomes, in its own descriptor, an audio packet of type 11 (16-bit stereo PCM) with the
// transport's sequence number and time stamp 0, which the playback pump then takes like any other.
//
// It never waits and never fails: a packet that does not decompress leaves a descriptor of length
// 0, which the pump discards, and one whose stream cannot be read leaves a header-only packet,
// which adds no silence.
#include <array>

#include "audio/client/control_block.h"
#include "audio/codec/cmprs.h"
#include "audio/codec/rtp.h"
#include "runtime/event_log.h"
#include "transport/media/frame.h"

namespace zarko {
namespace {

constexpr size_t output_capacity = 1500;

// The receive thread's alone.
std::array<uint8_t, output_capacity> output;

}  // namespace

eZUVO_ERR mgmt_zarko_data_rx_service_audio(desc_ptr packet, desc_ptr& deliver, uint32_t&) {
  if (!packet) return ZUVO_SUCCESS;
  const frame_view frame = frame_of(*packet);
  const frame_ctxt ctxt = zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame);
  const size_t padding = zuvo_mgmt_zarko_data_protocol_get_padding(frame);
  const size_t counted = packet->chain_length;
  // A pad longer than what it pads leaves no payload.
  const size_t payload_size =
      counted >= media_frame_overhead + padding ? counted - media_frame_overhead - padding : 0;
  uint8_t* const payload_start = packet->buffer_start + media_frame_hdr_size;
  const byte_view payload{payload_start,
                          std::min(payload_size, desc_large_size - media_frame_hdr_size)};

  // The compression word is the context's upper 24 bits.
  uint32_t word = ctxt.word1;
  uint32_t length = output_capacity;
  packet->data_start = payload_start;
  if (const eZUVO_ERR status = zuvo_audio_cmprs_decompress(payload, &word, output, &length)) {
    ZUVO_LOG_ERROR(HDAOIP, status,
                   "mgmt_zarko_data_rx_service_audio: zuvo_audio_cmprs_decompress() failed");
    packet->resize(0);
    packet->chain_length = 0;
    deliver = std::move(packet);
    return ZUVO_SUCCESS;
  }
  if (length == 0) {
    if (const eZUVO_ERR status = audio_cmprs_pkt_extract_stream_data(
            payload, output, static_cast<uint16_t>(word & cmprs_word_frames_mask), length)) {
      ZUVO_LOG_ERROR(HDAOIP, status, "audio_cmprs_pkt_extract_stream_data() failed");
      length = 0;
    }
  }
  write_audio_header(std::span<uint8_t, audio_header_size>{payload_start, audio_header_size},
                     {RTP_STEREO48K_PAYLOAD_TYPE, ctxt.seq_num, 0});
  std::copy_n(output.begin(), length, payload_start + audio_header_size);
  packet->resize(audio_header_size + length);
  packet->chain_length = static_cast<uint16_t>(audio_header_size + length);
  deliver = std::move(packet);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
