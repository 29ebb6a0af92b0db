#include "audio/client/playback_pump.h"

#include <algorithm>
#include <cmath>

#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr uint32_t ring_size = playback_ring_bytes;
constexpr uint32_t frame = playback_frame_bytes;
constexpr uint32_t largest_gap = ring_size - 1;

constexpr uint32_t drop_above = 48000;    // 250 ms
constexpr uint32_t drop_bytes = 1920;     // 10 ms
constexpr double squeeze_target = 32640;  // divided by the jitter factor
constexpr uint32_t stretch_below = 1920;
constexpr uint32_t jitter_period = 250;  // packets
constexpr int32_t jitter_score_limit = 1000;

constexpr std::array<double, 25> squeeze_half = {
    5.195824e-05,  0.00017780438, 0.00018646168, -0.00019428681, -0.00108184,
    -0.0022181028, -0.0029287967, -0.0023591316, 5.9442104e-05,  0.0041070636,
    0.008513407,   0.011163956,   0.009826879,   0.0032100617,   -0.0080479765,
    -0.020914957,  -0.03036327,   -0.030667307,  -0.01727576,    0.011347371,
    0.052597504,   0.09982302,    0.1437492,     0.17487586,     0.18612322};

int16_t sample_at(std::span<const uint8_t> bytes, uint32_t position) {
  return static_cast<int16_t>(load_le<uint16_t>(&bytes[position]));
}

void put_sample(std::span<uint8_t> bytes, uint32_t position, int16_t value) {
  store_le<uint16_t>(&bytes[position], static_cast<uint16_t>(value));
}

}  // namespace

const std::array<double, 49>& playback_pump::squeeze_filter() {
  static const std::array<double, 49> taps = [] {
    std::array<double, 49> h{};
    for (size_t i = 0; i < squeeze_half.size(); ++i) h[i] = h[48 - i] = squeeze_half[i];
    return h;
  }();
  return taps;
}

void playback_pump::reset_ring() {
  ring_ = {};
  write_index_ = read_index_ = 0;
}

void playback_pump::reset_fec() {
  clear_parity();
  loss_position_ = 0;
  first_missing_ = 0;
}

void playback_pump::reset_stats() { counters_ = {}; }

void playback_pump::reset(bool parity_negotiated) {
  reset_ring();
  reset_fec();
  reset_stats();
  expected_sequence_ = 0;
  expected_timestamp_ = 0;
  jitter_factor_ = 4.0;
  device_fed = true;
  parity_negotiated_ = parity_negotiated;
}

void playback_pump::clear_parity() {
  parity_ = {};
  lost_ = 0;
  parity_length_ = 0;
}

// Repeats the bytes just before the write position; never into what is still to be played.
void playback_pump::conceal(uint32_t gap) {
  const uint32_t bytes = std::min(gap, free_bytes()) / frame * frame;
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t to = (write_index_ + i) % ring_size;
    ring_[to] = ring_[(to + ring_size - gap % ring_size) % ring_size];
  }
  write_index_ = (write_index_ + bytes) % ring_size;
}

void playback_pump::write_silence(uint32_t bytes) {
  bytes = std::min(bytes, free_bytes()) / frame * frame;
  const uint32_t first = std::min(bytes, ring_size - write_index_);
  std::fill_n(ring_.begin() + write_index_, first, uint8_t{0});
  std::fill_n(ring_.begin(), bytes - first, uint8_t{0});
  write_index_ = (write_index_ + bytes) % ring_size;
}

void playback_pump::rebuild(byte_view parity_packet) {
  const auto fields = parse_parity(parity_packet);
  if (!fields) return clear_parity();
  if (lost_ == 1) {
    const size_t count = std::min(fields->packets_parity.size(), parity_.size());
    for (size_t i = 0; i < count; ++i) parity_[i] ^= fields->packets_parity[i];
    parity_length_ ^= fields->length_parity;
    if (parity_length_ != 0 && first_missing_ >= fields->base_sequence &&
        parity_length_ <= parity_protected_size) {
      uint32_t written = 0;
      decoder_.decode_into_stereo_48kHz(byte_view{parity_}.first(parity_length_), ring_,
                                        largest_gap, loss_position_, written, true);
    }
  }
  clear_parity();
}

void playback_pump::receive(byte_view packet, uint32_t volume_word,
                            const sZUVO_AUDIO_DEVICE_OPS& device) {
  const auto hdr = audio_rtp_header_valid(packet);
  if (!hdr) return;
  const bool header_only = packet.size() == audio_header_size;
  const bool parity = !header_only && hdr->payload_type == RTP_FEC_PAYLOAD_TYPE;

  if (!parity && !header_only) {
    const playback_volume volume = volume_from_context(volume_word);
    if (volume != applied_volume_) {
      const std::array<int32_t, 2> levels{volume.left, volume.right};
      device.set_volume(levels);
      ZUVO_LOG_INFO(HDAOIP, "Playback volume changed L=%d,R=%d", volume.left, volume.right);
      applied_volume_ = volume;
    }
  }

  if (hdr->sequence != expected_sequence_) {
    const uint32_t gap = (hdr->timestamp - expected_timestamp_) * frame;
    if (gap == 0) {
      clear_parity();
    } else if (gap <= largest_gap) {
      loss_position_ = write_index_;
      lost_ += static_cast<uint16_t>(hdr->sequence - expected_sequence_);
      first_missing_ = expected_sequence_;
      expected_timestamp_ = hdr->timestamp;
      conceal(gap);
    }
  }
  expected_sequence_ = static_cast<uint16_t>(hdr->sequence + 1);

  if (!parity) {
    parity_length_ ^= static_cast<uint16_t>(packet.size());
    const size_t count = std::min(packet.size(), parity_.size());
    for (size_t i = 0; i < count; ++i) parity_[i] ^= packet[i];
  }

  if (header_only) {
    if (hdr->timestamp > expected_timestamp_) {
      write_silence((hdr->timestamp - expected_timestamp_) * frame);
      expected_timestamp_ = hdr->timestamp;
    }
  } else if (parity) {
    rebuild(packet);
  } else if (!closing) {
    uint32_t written = 0;
    decoder_.decode_into_stereo_48kHz(packet, ring_, free_bytes(), write_index_, written, false);
    expected_timestamp_ += written / frame;
    write_index_ = (write_index_ + written) % ring_size;
  }
}

// Seven frames from read_index + 4 on become six, filtered from the frames around them; all the
// inputs are read before anything is written. The frame at read_index is then skipped.
void playback_pump::squeeze() {
  const auto& h = squeeze_filter();
  const uint32_t base = read_index_ / frame;
  std::array<std::array<int16_t, 6>, 2> out{};
  for (uint32_t channel = 0; channel < 2; ++channel) {
    std::array<int32_t, 13> x{};  // frames base - 3 to base + 9
    for (uint32_t i = 0; i < x.size(); ++i) {
      x[i] = sample_at(ring_, (base + i - 3) * frame + 2 * channel);
    }
    for (int j = 0; j < 6; ++j) {
      const int q = 7 * j / 6;
      double sum = 0;
      double weight = 0;
      for (int m = 0;; ++m) {
        const int k = 6 * q - 7 * j + 7 * m;
        if (k > 48) break;
        if (k < 0) continue;
        sum += h[k] * x[q + m];  // x[q - 3 + m] counted from base - 3
        weight += h[k];
      }
      const double value = std::trunc(sum / weight);
      out[channel][j] =
          static_cast<int16_t>(std::clamp(value, double{INT16_MIN}, double{INT16_MAX}));
    }
  }
  for (uint32_t j = 0; j < 6; ++j) {
    for (uint32_t channel = 0; channel < 2; ++channel) {
      put_sample(ring_, (base + 1 + j) * frame + 2 * channel, out[channel][j]);
    }
  }
}

// The last frame is written again, and the one before it becomes the mean of its neighbours.
void playback_pump::stretch() {
  const uint32_t last = write_index_ - frame;
  std::copy_n(ring_.begin() + last, frame, ring_.begin() + write_index_);
  for (uint32_t channel = 0; channel < 2; ++channel) {
    const int32_t a = sample_at(ring_, last - frame + 2 * channel);
    const int32_t b = sample_at(ring_, write_index_ + 2 * channel);
    put_sample(ring_, last + 2 * channel, static_cast<int16_t>(a / 2 + b / 2));
  }
  write_index_ += frame;
}

uint32_t playback_pump::write_to_device(const sZUVO_AUDIO_DEVICE_OPS& device, uint32_t from,
                                        uint32_t bytes, bool& underrun) {
  uint32_t taken = 0;
  const eZUVO_ERR status = device.write(byte_view{ring_}.subspan(from, bytes), taken);
  if (status == ZUVO_ERR_UNDERRUN) {
    ++counters_.underruns;
    underrun = true;
  }
  if (taken > 0) device_fed = true;
  return taken;
}

bool playback_pump::output(const sZUVO_AUDIO_DEVICE_OPS& device) {
  if (closing) {
    write_index_ = read_index_ = 0;
    return false;
  }
  // A single loss waits for the parity packet that can rebuild it, if the session has parity.
  if (lost_ == 1 && parity_negotiated_) return false;

  bool underrun = false;
  if (write_index_ < read_index_) {
    read_index_ =
        (read_index_ + write_to_device(device, read_index_, ring_size - read_index_, underrun)) %
        ring_size;
    if (read_index_ == 0 && write_index_ > 0) {
      read_index_ += write_to_device(device, 0, write_index_, underrun);
    }
  } else {
    uint32_t avail = write_index_ - read_index_;
    if (avail > drop_above && device_fed) {
      ZUVO_LOG_INFO(HDAOIP, "Dropping packets (bytes_to_play=%d)", avail);
      read_index_ = (read_index_ + drop_bytes) % ring_size;
      ++counters_.drops;
      avail -= drop_bytes;
    }
    if (avail > squeeze_target / jitter_factor_ && device_fed && read_index_ > 12 &&
        read_index_ + 44 < ring_size) {
      ++counters_.squeezes;
      device_fed = false;
      squeeze();
      read_index_ += frame;
      avail -= frame;
    }
    if (avail < stretch_below && write_index_ > 8 && write_index_ + frame < ring_size) {
      stretch();
      ++counters_.stretches;
      avail += frame;
    }
    read_index_ += write_to_device(device, read_index_, avail, underrun);
  }
  if (underrun) read_index_ = write_index_;
  soft_hda_client_update_jitter_factor();
  return read_index_ != write_index_;
}

void playback_pump::soft_hda_client_update_jitter_factor() {
  if (counters_.packets % jitter_period != 0) return;
  const int32_t score =
      100 * (static_cast<int32_t>(counters_.drops) - static_cast<int32_t>(counters_.underruns)) -
      static_cast<int32_t>(counters_.stretches) + static_cast<int32_t>(counters_.squeezes);
  counters_ = {};
  if (score < -jitter_score_limit) jitter_factor_ = std::max(1.0, jitter_factor_ - 0.3);
  if (score > jitter_score_limit) jitter_factor_ = std::min(4.0, jitter_factor_ + 0.1);
}

}  // namespace zarko
