// The microphone: every 2,400-byte block of 48 kHz mono that the capture back end hands over, on
// "windows_audio_input", is gained, coded at the rate that the transport can bear and sent on the
// session's audio channel. While muted only header-only packets go, which stand for silence.
//
// Time stamps count 48 kHz input samples whatever the payload type; the decimator's phase, its sum
// and an odd decimated sample carry over from one packet and block to the next.
#include <algorithm>
#include <cmath>

#include "audio/client/control_block.h"
#include "audio/client/soft_client.h"
#include "audio/codec/filters.h"
#include "audio/codec/rtp.h"
#include "audio/device/device_ops.h"
#include "audio/device/waveform.h"
#include "config/perf_mon.h"
#include "runtime/event_log.h"
#include "transport/media/zarko_data.h"

namespace zarko {
namespace {

constexpr uint32_t largest_mic_mtu = 2400;
constexpr uint32_t mic_overhead = audio_header_size + adpcm_state_size;
constexpr double boost_factor = 10;

uint32_t pack(input_encodings e) { return (e.in8 ? 1 : 0) | (e.in16 ? 2 : 0) | (e.in48 ? 4 : 0); }
input_encodings unpack(uint32_t w) { return {(w & 1) != 0, (w & 2) != 0, (w & 4) != 0}; }

uint32_t decimation_of(uint32_t type) { return type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? 3 : 6; }

// Both bandwidths, in the transport's kB/s divided by 128.
double smaller_bandwidth() {
  const sZUVO_ZARKO_DATA_CHAN_STATS stats = zuvo_mgmt_zarko_data_get_chan_statistics();
  return std::min(stats.active_bandwidth_mbps, stats.smoothed_bandwidth_mbps);
}

void send_packet(int32_t channel, desc_ptr packet, uint64_t& total, const char* failure) {
  const size_t size = packet->chain_length;
  if (zuvo_zarko_data_send(channel, std::move(packet), 0)) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "%s", failure);
    return;
  }
  total += size;
}

}  // namespace

// The payload type for this block, or enable = false for none: from the channel's transmit queue,
// the smaller bandwidth b (the transport's kB/s divided by 128) and the usable encodings.
void choose_input_payload_type(uint32_t& type, bool& enable, input_encodings usable,
                               media_queue_status queue, double b) {
  if (!usable.any()) {
    ZUVO_LOG_ERROR(
        HDAOIP, ZUVO_ERR_FAILURE,
        "adjust_client_bandwidth: None of the audio input encoding is supported. Not sending audio input data");
    enable = false;
    return;
  }
  const bool low = queue.tx_used < queue.tx_free / 3;
  const bool over = queue.tx_used > queue.tx_free;
  if (low) {
    if (type == RTP_MONO8KADPCM_PAYLOAD_TYPE && b > 0.625) type = RTP_MONO16KADPCM_PAYLOAD_TYPE;
    if (type == RTP_MONO16KADPCM_PAYLOAD_TYPE && b > 1.75) type = RTP_MONO48K_PAYLOAD_TYPE;
  }
  if (type == RTP_MONO48K_PAYLOAD_TYPE && b < 1.4) type = RTP_MONO16KADPCM_PAYLOAD_TYPE;
  if (type == RTP_MONO16KADPCM_PAYLOAD_TYPE && b < 0.5) type = RTP_MONO8KADPCM_PAYLOAD_TYPE;
  if (type == RTP_MONO8KADPCM_PAYLOAD_TYPE && b < 0.02) enable = false;
  if (enable) {
    if (over) type = RTP_MONO8KADPCM_PAYLOAD_TYPE;
    if (queue.tx_free == 0) {
      ZUVO_LOG_DETAIL(HDAOIP, "Audio TX queue is full");
      enable = false;
    }
  }
  const auto fall_back = [&](bool first_ok, uint32_t first, bool second_ok, uint32_t second,
                             const char* text) {
    if (first_ok) {
      type = first;
    } else if (second_ok) {
      type = second;
    } else {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "%s", text);
      enable = false;
    }
  };
  if (type == RTP_MONO16KADPCM_PAYLOAD_TYPE && !usable.in16) {
    fall_back(usable.in8, RTP_MONO8KADPCM_PAYLOAD_TYPE, usable.in48, RTP_MONO48K_PAYLOAD_TYPE,
              "adjust_client_bandwidth: 16kHz ADPCM chosen, but none of the encodings supported");
  } else if (type == RTP_MONO8KADPCM_PAYLOAD_TYPE && !usable.in8) {
    fall_back(usable.in16, RTP_MONO16KADPCM_PAYLOAD_TYPE, usable.in48, RTP_MONO48K_PAYLOAD_TYPE,
              "adjust_client_bandwidth: 8kHz ADPCM chosen, but none of the encodings supported");
  } else if (type == RTP_MONO48K_PAYLOAD_TYPE && !usable.in48) {
    fall_back(usable.in16, RTP_MONO16KADPCM_PAYLOAD_TYPE, usable.in8, RTP_MONO8KADPCM_PAYLOAD_TYPE,
              "adjust_client_bandwidth: 48kHz PCM chosen, but none of the encodings supported");
  }
}

eZUVO_ERR adjust_client_bandwidth(microphone_state& mic, uint32_t& type, bool& enable) {
  const input_encodings usable = unpack(mic.encodings_word);
  if (usable.any()) {
    choose_input_payload_type(type, enable, usable, zuvo_zarko_data_get_queue_status(mic.channel),
                              smaller_bandwidth());
  } else {
    choose_input_payload_type(type, enable, usable, {}, 0);
    return ZUVO_SUCCESS;
  }
  if (type != mic.reported_type) {
    mic.decimated_count = mic.phase = mic.accumulator = 0;
    mic.decimated = {};
    mic.coder = adpcm_initial_state;
    ZUVO_LOG_DETAIL(HDAOIP, "Payload type changes to %d (audio_enable=%d)", type, enable ? 1 : 0);
    mic.reported_type = type;
  }
  return ZUVO_SUCCESS;
}

void soft_hda_client_apply_input_gain(microphone_state& mic, std::span<int16_t> samples) {
  const double gain = mic.gain * (mic.boost ? boost_factor : 1.0);
  for (int16_t& sample : samples) sample = audio_apply_gain(sample, gain);
}

void soft_hda_client_reset_encoder(int32_t channel, input_encodings encodings) {
  microphone_state& mic = soft_hda_client_cblk().mic;
  const std::scoped_lock lock{mic.coder_mutex};
  mic.channel = channel;
  mic.encodings_word = pack(encodings);
  mic.payload_type = RTP_MONO48K_PAYLOAD_TYPE;
  mic.decimated = {};
  mic.decimated_count = mic.phase = mic.accumulator = 0;
  mic.coder = adpcm_initial_state;
  mic.reported_type = 0;
}

void data_mtu_callback(uint32_t, uint32_t payload_size) {
  const uint32_t mtu = (std::min(payload_size, largest_mic_mtu) - mic_overhead) / 4 * 4;
  ZUVO_LOG_INFO(HDAOIP, "data_mtu_callback: set soft audio MTU to %d (given %d)", mtu,
                payload_size);
  soft_hda_client_cblk().mic.mtu = mtu;
}

namespace {

// A capture block's 16-bit samples; the block being gained holds up to twice as many.
constexpr size_t capture_block_samples = audio_input_buffer_bytes / sizeof(int16_t);
constexpr size_t largest_block_samples = 2 * capture_block_samples;

// Muted: a header-only packet stands for the block's silence.
eZUVO_ERR send_silence(microphone_state& mic, int32_t channel, uint32_t samples_in_block) {
  desc_ptr packet = zuvo_desc_malloc(audio_header_size);
  if (!packet) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_NO_MEMORY,
                   "soft_hda_client_send_audio_input_data: zuvo_desc_malloc for mute mode failed");
    return ZUVO_ERR_NO_MEMORY;
  }
  mic.send_timestamp += samples_in_block;
  write_audio_header(std::span<uint8_t, audio_header_size>{packet->data_start, audio_header_size},
                     {RTP_MONO48K_PAYLOAD_TYPE, mic.send_sequence++, mic.send_timestamp});
  uint64_t sent = 0;
  send_packet(
      channel, std::move(packet), sent,
      "soft_hda_client_send_audio_input_data: zuvo_zarko_data_send() for mute mode failed !");
  if (sent) zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_AUDIO, 1, sent);
  return ZUVO_SUCCESS;
}

// The block's LE16 samples, gained, into `gained`; how many there are.
size_t gain_block(microphone_state& mic, byte_view block, std::span<int16_t> gained) {
  const size_t count = std::min(block.size() / 2, gained.size());
  for (size_t i = 0; i < count; ++i) {
    gained[i] = static_cast<int16_t>(load_le<uint16_t>(&block[2 * i]));
  }
  soft_hda_client_apply_input_gain(mic, gained.first(count));
  return count;
}

// One packet's share of the block: the input samples that it takes, and its payload's size.
struct packet_share {
  size_t input;
  size_t payload;
};

packet_share size_packet(const microphone_state& mic, uint32_t type, uint32_t mtu,
                         size_t samples_left) {
  const bool pcm = type == RTP_MONO48K_PAYLOAD_TYPE;
  const uint32_t factor = pcm ? 1 : decimation_of(type);
  const size_t bytes = std::min<size_t>(pcm ? mtu : 2 * factor * mtu, samples_left * 2);
  const size_t input = bytes / 2;
  if (pcm) return {input, bytes};
  // The decimated samples of this packet, with any left over from the last, two to a byte.
  return {input, adpcm_state_size +
                     ((input + static_cast<size_t>(mic.phase)) / factor + mic.decimated_count) / 2};
}

// Filters and decimates the samples onto mic.decimated; the phase and the sum carry over.
void decimate(microphone_state& mic, uint32_t type, std::span<const int16_t> samples) {
  const uint32_t factor = decimation_of(type);
  for (const int16_t sample : samples) {
    ++mic.phase;
    mic.accumulator += type == RTP_MONO16KADPCM_PAYLOAD_TYPE
                           ? audio_input_prefilter_x3(sample, false)
                           : audio_input_prefilter_x6(sample, false);
    if (mic.phase == static_cast<int32_t>(factor)) {
      if (mic.decimated_count < static_cast<int32_t>(mic.decimated.size())) {
        mic.decimated[mic.decimated_count++] =
            static_cast<int16_t>(mic.accumulator / static_cast<int32_t>(factor));
      }
      mic.phase = mic.accumulator = 0;
    }
  }
}

// The coder's state, then the decimated samples in pairs; an odd one waits for the next packet.
void code_decimated(microphone_state& mic, std::span<uint8_t> payload) {
  write_adpcm_state(payload.data(), mic.coder);
  const int32_t coded = mic.decimated_count / 2 * 2;
  audio_adpcm_encode(std::span{mic.decimated}.first(coded), payload.subspan(adpcm_state_size),
                     mic.coder);
  if (mic.decimated_count % 2) {
    mic.decimated[0] = mic.decimated[mic.decimated_count - 1];
    mic.decimated_count = 1;
  } else {
    mic.decimated_count = 0;
  }
}

void write_pcm(std::span<const int16_t> samples, std::span<uint8_t> payload) {
  for (size_t i = 0; i < samples.size(); ++i) {
    store_le<uint16_t>(&payload[2 * i], static_cast<uint16_t>(samples[i]));
  }
}

// Codes `samples` as `type` behind the audio header and sends the packet.
eZUVO_ERR send_coded(microphone_state& mic, int32_t channel, uint32_t type,
                     std::span<const int16_t> samples, size_t payload_size, uint64_t& total) {
  desc_ptr packet = zuvo_desc_malloc(audio_header_size + payload_size);
  if (!packet) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_NO_MEMORY,
                   "soft_hda_client_send_audio_input_data: zuvo_desc_malloc failed");
    return ZUVO_ERR_NO_MEMORY;
  }
  uint8_t* to = packet->data_start;
  write_audio_header(std::span<uint8_t, audio_header_size>{to, audio_header_size},
                     {static_cast<uint8_t>(type), mic.send_sequence++, mic.send_timestamp});
  mic.send_timestamp += static_cast<uint32_t>(samples.size());
  const std::span<uint8_t> payload{to + audio_header_size, payload_size};
  if (type == RTP_MONO48K_PAYLOAD_TYPE) {
    write_pcm(samples, payload);
  } else {
    decimate(mic, type, samples);
    code_decimated(mic, payload);
  }
  send_packet(channel, std::move(packet), total,
              "soft_hda_client_send_audio_input_data: zuvo_zarko_data_send() failed!");
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR soft_hda_client_send_audio_input_data(byte_view block, uint32_t) {
  microphone_state& mic = soft_hda_client_cblk().mic;
  // Under the lock, so that a block made after a STOP has taken the lock is dropped whole.
  const std::scoped_lock lock{mic.coder_mutex};
  if (!mic.input_on) return ZUVO_SUCCESS;
  const int32_t channel = mic.channel;
  if (channel == no_chan_handle) return ZUVO_SUCCESS;
  if (mic.mute) return send_silence(mic, channel, static_cast<uint32_t>(block.size() / 2));

  std::array<int16_t, largest_block_samples> gained{};
  const size_t count = gain_block(mic, block, gained);

  bool enable = true;
  uint32_t type = mic.payload_type;
  if (adjust_client_bandwidth(mic, type, enable)) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "soft_hda_client_send_audio_input_data: adjust_client_bandwidth() failed");
  }
  mic.payload_type = type;

  // A packet stays within one descriptor.
  const uint32_t mtu = std::clamp<uint32_t>(mic.mtu, 4, desc_large_size - audio_header_size);
  uint64_t total = 0;
  for (size_t next = 0; next < count && enable;) {
    const packet_share share = size_packet(mic, type, mtu, count - next);
    if (const eZUVO_ERR status =
            send_coded(mic, channel, type, std::span{gained}.subspan(next, share.input),
                       share.payload, total)) {
      return status;
    }
    next += share.input;
  }
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_AUDIO, 1, total);
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_set_audio_input_started_flag(uint32_t started) {
  soft_hda_client_cblk().mic.input_on = started;
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_set_audio_input_mute_flag(uint32_t mute) {
  soft_hda_client_cblk().mic.mute = mute;
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_set_audio_input_boost_flag(uint32_t boost) {
  soft_hda_client_cblk().mic.boost = boost;
  return ZUVO_SUCCESS;
}

eZUVO_ERR soft_hda_client_set_audio_input_mic_volume(int32_t level) {
  const double gain = audio_gain_of_level(level);
  soft_hda_client_cblk().mic.gain = gain;
  ZUVO_LOG_DETAIL(HDAOIP, "Audio Input Gain (%lf)", gain);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
