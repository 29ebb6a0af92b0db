// The IMA ADPCM coder of every audio path, with one change from the published algorithm: the next
// sample is predicted as 2s - previous, a straight line through the last two, instead of s. Four
// bits a sample, the earlier sample of a byte in its high nibble.
//
// Encoder and decoder run the same state update, so a packet that carries the encoder's state from
// before its first sample decodes by itself. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace zarko {

inline constexpr int16_t adpcm_max_step_index = 88;

struct sZUVO_AUDIO_ADPCM_STATE {
  int16_t predicted = 0;
  int16_t previous = 0;
  int16_t step_index = 3;

  bool operator==(const sZUVO_AUDIO_ADPCM_STATE&) const = default;
};

// Where every coder starts.
inline constexpr sZUVO_AUDIO_ADPCM_STATE adpcm_initial_state{};

// Codes `samples` into (count + 1) / 2 bytes; an odd last sample leaves the low nibble 0.
void audio_adpcm_encode(std::span<const int16_t> samples, std::span<uint8_t> nibbles,
                        sZUVO_AUDIO_ADPCM_STATE& state);

// Decodes samples.size() samples from (size + 1) / 2 bytes. A state whose step index lies outside
// 0..88 came from a peer that we cannot follow: false, and nothing is decoded.
bool audio_adpcm_decode(std::span<const uint8_t> nibbles, std::span<int16_t> samples,
                        sZUVO_AUDIO_ADPCM_STATE& state);

}  // namespace zarko
