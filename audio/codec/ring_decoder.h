// Turns one audio packet (rtp.h) into 48 kHz 16-bit stereo frames in the playback ring: PCM is
// copied, and ADPCM is decoded and, for 16 kHz and 8 kHz, interpolated up through a first-order
// low-pass. The same decoder rebuilds a lost packet from parity, starting its interpolation afresh.
//
// One decoder belongs to one thread (the playback thread); it keeps the last sample and the filter
// states from one packet to the next, and two fixed work buffers, so nothing is allocated.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/codec/filters.h"
#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

class audio_ring_decoder {
 public:
  static constexpr size_t work_samples = 2048;

  // Writes frames from `start` on, wrapping at the ring's end, while `free_bytes` allow; `written`
  // grows by 4 for each frame. A packet that is not audio writes nothing.
  eZUVO_ERR decode_into_stereo_48kHz(byte_view packet, std::span<uint8_t> ring, uint32_t free_bytes,
                                     uint32_t start, uint32_t& written, bool reset);

  // 48 kHz mono samples into a plain buffer; types 6, 7 and 10 only.
  eZUVO_ERR decode_into_mono_48kHz(byte_view packet, std::span<uint8_t> buffer, uint32_t& written,
                                   bool reset);

 private:
  template <typename Emit>
  bool decode_mono_adpcm(byte_view payload, uint8_t type, bool reset, int32_t& last,
                         size_t frames_per_sample, Emit emit);

  int32_t last_sample_ = 0;
  int32_t mono_last_sample_ = 0;
  first_order_state x3_;
  first_order_state x6_;
  std::array<std::array<int16_t, work_samples>, 2> work_{};
};

}  // namespace zarko
