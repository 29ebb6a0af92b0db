// The playback pump: what the soft audio client does with the packets of its channel and with the
// one-second ring behind them.
//
// Receiving a packet: follow the volume, conceal a gap in the sequence by repeating what came just
// before it, fold the packet into the running parity of its group, and decode it into the ring at
// 48 kHz stereo. A parity packet that finds exactly one packet of its group missing rebuilds it
// over its concealment. Feeding the device: hand it what the ring holds, keeping the amount near a
// target by dropping 40 ms when far above it, squeezing seven frames into six when above it and
// stretching one frame into two when nearly dry. The target follows a jitter factor that the
// counts of those measures move every 250 packets.
//
// One thread owns a pump; nothing is allocated after construction. Only `closing` may be set from
// another thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "audio/codec/ring_decoder.h"
#include "audio/codec/rtp.h"
#include "audio/device/device_ops.h"
#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "transport/media/media_chan.h"

namespace zarko {

inline constexpr uint32_t playback_ring_bytes = 192000;  // one second of 48 kHz stereo
inline constexpr uint32_t playback_frame_bytes = 4;

struct playback_counters {
  uint32_t packets = 0;
  uint32_t drops = 0;
  uint32_t stretches = 0;
  uint32_t squeezes = 0;
  uint32_t underruns = 0;
};

class playback_pump {
 public:
  // Open's resets. Without parity on the session a loss never holds playback back.
  void reset(bool parity_negotiated);
  // Its parts: the ring and its indices; the parity and the loss fields; the five counters.
  void reset_ring();
  void reset_fec();
  void reset_stats();

  // Every packet that `next` gives until it gives none; the bytes received. A packet of no bytes
  // (a stream packet that did not decompress) is freed, and the draining goes on.
  template <typename Source>
  uint64_t drain(Source next, const sZUVO_AUDIO_DEVICE_OPS& device) {
    uint64_t received = 0;
    while (const desc_ptr packet = next()) {
      count_packet();
      const byte_view bytes =
          packet->data().first(std::min<size_t>(packet->size(), packet->chain_length));
      received += bytes.size();
      if (!bytes.empty()) receive(bytes, media_ctxt_word0(packet->context()), device);
    }
    return received;
  }

  // One packet as received, with the playback volume: the low 32 bits of its media context.
  void receive(byte_view packet, uint32_t volume_word, const sZUVO_AUDIO_DEVICE_OPS& device);

  // Feeds the device what the ring holds; true when some remains.
  bool output(const sZUVO_AUDIO_DEVICE_OPS& device);

  // Set while the output device is being closed: decoding stops and output empties the ring.
  std::atomic<bool> closing = false;
  // Set by open and when the device takes bytes, cleared by a squeeze.
  bool device_fed = true;

  // ---- For tests and the log
  std::span<const uint8_t> ring() const { return ring_; }
  uint32_t write_index() const { return write_index_; }
  uint32_t read_index() const { return read_index_; }
  uint32_t lost() const { return lost_; }
  double jitter_factor() const { return jitter_factor_; }
  const playback_counters& counters() const { return counters_; }
  void count_packet() { ++counters_.packets; }

  // The squeeze filter's 49 taps.
  static const std::array<double, 49>& squeeze_filter();

 private:
  uint32_t free_bytes() const {
    return (read_index_ + playback_ring_bytes - write_index_ - 1) % playback_ring_bytes;
  }
  void clear_parity();
  void conceal(uint32_t gap);
  void write_silence(uint32_t bytes);
  void rebuild(byte_view parity_packet);
  void squeeze();
  void stretch();
  uint32_t write_to_device(const sZUVO_AUDIO_DEVICE_OPS& device, uint32_t from, uint32_t bytes,
                           bool& underrun);
  void soft_hda_client_update_jitter_factor();

  alignas(16) std::array<uint8_t, playback_ring_bytes> ring_{};
  uint32_t write_index_ = 0;
  uint32_t read_index_ = 0;

  std::array<uint8_t, parity_protected_size> parity_{};
  uint16_t parity_length_ = 0;
  uint32_t lost_ = 0;
  uint32_t loss_position_ = 0;
  uint16_t first_missing_ = 0;
  bool parity_negotiated_ = false;

  uint16_t expected_sequence_ = 0;
  uint32_t expected_timestamp_ = 0;
  double jitter_factor_ = 4.0;
  playback_counters counters_;

  // None until a packet applies its volume; kept from one session to the next, as the device's
  // gains are.
  std::optional<playback_volume> applied_volume_;
  audio_ring_decoder decoder_;
};

}  // namespace zarko
