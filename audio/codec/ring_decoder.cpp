/*
 * Unpacks one audio packet into 48 kHz 16-bit samples, either as stereo frames in a ring or as
 * mono samples appended to a plain buffer. Both entry points check the header, then branch on the
 * payload type; the mono ADPCM types share decode_mono_adpcm, which hands its interpolated samples
 * to a callback that knows the destination. Each entry point keeps its own last sample, but the
 * two low-pass states and the work buffers are common to both. Packets that are refused or do not
 * fit still return ZUVO_SUCCESS, so `written` is what tells the caller how much arrived.
 */
#include "audio/codec/ring_decoder.h"

#include <algorithm>

#include "audio/codec/rtp.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

// One stereo frame: two 16-bit samples, left first.
constexpr size_t frame_bytes = 4;

int16_t saturate(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// A cursor over the ring that counts what it may still write.
struct ring_cursor {
  std::span<uint8_t> ring;
  uint32_t free_bytes;
  uint32_t position;
  uint32_t& written;

  // Needs at least 4 free bytes, or free_bytes would wrap below zero; callers check first.
  // Position and ring size are multiples of 4, so a frame is not split at the ring's end.
  void put(int16_t left, int16_t right) {
    store_le<uint16_t>(&ring[position], static_cast<uint16_t>(left));
    store_le<uint16_t>(&ring[position + 2], static_cast<uint16_t>(right));
    position = static_cast<uint32_t>((position + frame_bytes) % ring.size());
    free_bytes -= frame_bytes;
    written += frame_bytes;
  }
};

}  // namespace

// The states from the payload, then `frames_per_sample` outputs for each decoded sample s, made
// from the last sample p and s. emit(outputs) is told how much room the sample needs; it returns
// whether it took them.
template <typename Emit>
bool audio_ring_decoder::decode_mono_adpcm(byte_view payload, uint8_t type, bool reset,
                                           int32_t& last, size_t frames_per_sample, Emit emit) {
  // False means a payload too short for the coder state or a chunk that failed to decode; samples
  // from earlier chunks have been emitted by then.
  if (payload.size() < adpcm_state_size) return false;
  sZUVO_AUDIO_ADPCM_STATE state = read_adpcm_state(payload.data());
  const byte_view nibbles = payload.subspan(adpcm_state_size);
  // The two rates keep separate filter states, as their coefficients differ.
  first_order_state& filter = type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? x3_ : x6_;
  const first_order_coefficients k = type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? lpf_x3 : lpf_x6;
  bool first = reset;
  const int32_t n = static_cast<int32_t>(frames_per_sample);
  // A chunk of 1,024 bytes holds 2,048 nibbles, which fills one work buffer exactly; the same
  // coder state goes on to the next chunk.
  for (size_t offset = 0; offset < nibbles.size(); offset += work_samples / 2) {
    const byte_view chunk =
        nibbles.subspan(offset, std::min(work_samples / 2, nibbles.size() - offset));
    const auto samples = std::span{work_[0]}.first(chunk.size() * 2);
    if (!audio_adpcm_decode(chunk, samples, state)) return false;
    for (const int16_t s : samples) {
      // After a reset the first sample stands in for its own predecessor, so the output starts at
      // its level instead of ramping from an old one.
      if (first) {
        last = s;
        first_order_lowpass(filter, k, s, true);
        first = false;
      }
      std::array<int16_t, 6> outputs{};
      for (int32_t j = 1; j <= n; ++j) {
        // Straight line from the last sample to this one: with n 3, last 300 and s 600 the inputs
        // are 400, 500 and 600. The two terms truncate separately, so 100 to 100 gives 99 at j 1;
        // the final step uses s itself.
        const int32_t input = j == n ? s : (n - j) * last / n + j * s / n;
        outputs[j - 1] = saturate(first_order_lowpass(filter, k, input, false));
      }
      emit(std::span{outputs}.first(frames_per_sample));
      // Updated even when emit had no room, so the interpolation stays in step with the stream.
      last = s;
    }
  }
  return true;
}

eZUVO_ERR audio_ring_decoder::decode_into_stereo_48kHz(byte_view packet, std::span<uint8_t> ring,
                                                       uint32_t free_bytes, uint32_t start,
                                                       uint32_t& written, bool reset) {
  const auto hdr = audio_rtp_header_valid(packet);
  // The last test also refuses an empty ring, whose size would otherwise be the divisor in
  // ring_cursor::put.
  if (!hdr || ring.size() % frame_bytes != 0 || start % frame_bytes != 0 || start >= ring.size()) {
    return ZUVO_SUCCESS;
  }
  const byte_view payload = packet.subspan(audio_header_size);
  // Capping the free bytes at the ring's size keeps one packet from overwriting its own frames.
  ring_cursor to{ring, std::min<uint32_t>(free_bytes, static_cast<uint32_t>(ring.size())), start,
                 written};
  switch (hdr->payload_type) {
    case RTP_MONO48K_PAYLOAD_TYPE:
      // Stops while 4 bytes are still free: 12 free bytes take two frames. An odd last byte is
      // ignored.
      for (size_t i = 0; i + 2 <= payload.size() && to.free_bytes > frame_bytes; i += 2) {
        const auto sample = static_cast<int16_t>(load_le<uint16_t>(&payload[i]));
        to.put(sample, sample);
      }
      break;
    case RTP_STEREO48K_PAYLOAD_TYPE: {
      const size_t whole = payload.size() / frame_bytes * frame_bytes;
      // All or nothing, unlike the mono case: a packet that does not fit whole is dropped. An
      // exact fit is taken.
      if (to.free_bytes < whole) break;
      for (size_t i = 0; i < whole; i += frame_bytes) {
        to.put(static_cast<int16_t>(load_le<uint16_t>(&payload[i])),
               static_cast<int16_t>(load_le<uint16_t>(&payload[i + 2])));
      }
      break;
    }
    case RTP_MONO16KADPCM_PAYLOAD_TYPE:
    case RTP_MONO8KADPCM_PAYLOAD_TYPE: {
      // 16 kHz times 3 and 8 kHz times 6 both make 48 kHz.
      const size_t per_sample = hdr->payload_type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? 3 : 6;
      decode_mono_adpcm(payload, hdr->payload_type, reset, last_sample_, per_sample,
                        [&](std::span<const int16_t> outputs) {
                          // The outputs of one decoded sample go in together or not at all.
                          if (to.free_bytes <= outputs.size() * frame_bytes) return;
                          for (const int16_t y : outputs) to.put(y, y);
                        });
      break;
    }
    case RTP_STEREO48KADPCM_PAYLOAD_TYPE: {
      if (payload.size() < 2 * adpcm_state_size) break;
      // The right channel's state comes first, yet the left channel's nibbles come first. In a
      // payload of 110 bytes the states take bytes 0 to 9, left nibbles 10 to 59 and right nibbles
      // 60 to 109.
      sZUVO_AUDIO_ADPCM_STATE right = read_adpcm_state(payload.data());
      sZUVO_AUDIO_ADPCM_STATE left = read_adpcm_state(payload.data() + adpcm_state_size);
      const size_t half = (payload.size() - 2 * adpcm_state_size) / 2;
      const byte_view left_nibbles = payload.subspan(2 * adpcm_state_size, half);
      const byte_view right_nibbles = payload.subspan(2 * adpcm_state_size + half, half);
      for (size_t offset = 0; offset < half; offset += work_samples / 2) {
        const size_t bytes = std::min(work_samples / 2, half - offset);
        const auto l = std::span{work_[0]}.first(bytes * 2);
        const auto r = std::span{work_[1]}.first(bytes * 2);
        if (!audio_adpcm_decode(left_nibbles.subspan(offset, bytes), l, left) ||
            !audio_adpcm_decode(right_nibbles.subspan(offset, bytes), r, right)) {
          // Leaves the chunk loop; frames already put stay in the ring and are counted.
          break;
        }
        for (size_t k = 0; k < l.size() && to.free_bytes > frame_bytes; ++k) to.put(l[k], r[k]);
      }
      break;
    }
    default: break;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR audio_ring_decoder::decode_into_mono_48kHz(byte_view packet, std::span<uint8_t> buffer,
                                                     uint32_t& written, bool reset) {
  const auto hdr = audio_rtp_header_valid(packet);
  if (!hdr) return ZUVO_SUCCESS;
  const byte_view payload = packet.subspan(audio_header_size);
  // Does no bounds check of its own, so each case compares `written` with the buffer's size before
  // calling it.
  const auto put = [&](int16_t sample) {
    store_le<uint16_t>(&buffer[written], static_cast<uint16_t>(sample));
    written += 2;
  };
  switch (hdr->payload_type) {
    case RTP_MONO16KADPCM_PAYLOAD_TYPE:
    case RTP_MONO8KADPCM_PAYLOAD_TYPE: {
      const size_t per_sample = hdr->payload_type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? 3 : 6;
      decode_mono_adpcm(payload, hdr->payload_type, reset, mono_last_sample_, per_sample,
                        [&](std::span<const int16_t> outputs) {
                          if (written + outputs.size() * 2 > buffer.size()) return;
                          for (const int16_t y : outputs) put(y);
                        });
      break;
    }
    case RTP_MONO48K_PAYLOAD_TYPE:
      // `written` is also the offset to append at, so bytes from earlier calls count against the
      // buffer.
      if (written + payload.size() / 2 * 2 > buffer.size()) {
        ZUVO_LOG_CRITICAL(
            HDAOIP, ZUVO_SUCCESS,
            "decode_into_mono_48kHz: Payload (%d bytes) bigger than output buffer size (%d bytes). DISCARDING THIS PACKET",
            static_cast<int>(payload.size()), static_cast<int>(buffer.size()));
        break;
      }
      for (size_t i = 0; i + 2 <= payload.size(); i += 2) {
        put(static_cast<int16_t>(load_le<uint16_t>(&payload[i])));
      }
      break;
    case RTP_STEREO48K_PAYLOAD_TYPE:
      ZUVO_LOG_CRITICAL(
          HDAOIP, ZUVO_ERR_FAILURE,
          "decode_into_mono_48kHz: Unexpected RTP_STEREO48K_PAYLOAD_TYPE received. DISCARDING THIS PACKET");
      break;
    case RTP_STEREO48KADPCM_PAYLOAD_TYPE:
      ZUVO_LOG_CRITICAL(
          HDAOIP, ZUVO_ERR_FAILURE,
          "decode_into_mono_48kHz: Unexpected RTP_STEREO48KADPCM_PAYLOAD_TYPE received. DISCARDING THIS PACKET");
      break;
    default: break;
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
