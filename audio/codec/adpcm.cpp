/*
 * Each sample becomes a sign bit and a three-bit size of its distance from a prediction, measured
 * in a step that widens after large codes and narrows after small ones. The encoder rebuilds the
 * sample from its own code and gives advance that value, not the input, so its state matches what
 * the decoder reaches from the same nibbles. The caller owns the state, and samples must pass
 * through it in order.
 */
#include "audio/codec/adpcm.h"

#include <algorithm>
#include <array>

namespace zarko {
namespace {

constexpr std::array<int32_t, 89> step_table = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Both halves are equal, so the sign never moves the step: encode_one may pass nibble & 7 where
// decode_one passes all four bits.
constexpr std::array<int16_t, 16> index_table = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                 -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int16_t saturate(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

void advance(sZUVO_AUDIO_ADPCM_STATE& state, int16_t sample, uint8_t nibble) {
  state.step_index = static_cast<int16_t>(
      std::clamp<int32_t>(state.step_index + index_table[nibble], 0, adpcm_max_step_index));
  // Needs the old previous, so it comes before the next line; the sum can reach 98,302 and is
  // clamped to 16 bits.
  state.predicted = saturate(2 * sample - state.previous);
  state.previous = sample;
}

uint8_t encode_one(int16_t sample, sZUVO_AUDIO_ADPCM_STATE& state) {
  // From the initial state the step is 10: sample 20 gives nibble 7 and delta 1 + 10 + 5 + 2 = 18,
  // so 18 is kept, the index goes to 11 and the next prediction is 36.
  const int32_t step = step_table[state.step_index];
  uint8_t nibble = 0;
  int32_t diff = sample - state.predicted;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  int32_t delta = step >> 3;
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
    delta += step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
    delta += step >> 1;
  }
  if (diff >= step >> 2) {
    nibble |= 1;
    delta += step >> 2;
  }
  const int16_t coded = saturate(nibble & 8 ? state.predicted - delta : state.predicted + delta);
  advance(state, coded, nibble & 7);
  return nibble;
}

int16_t decode_one(uint8_t nibble, sZUVO_AUDIO_ADPCM_STATE& state) {
  const int32_t step = step_table[state.step_index];
  int32_t delta = step >> 3;
  if (nibble & 4) delta += step;
  if (nibble & 2) delta += step >> 1;
  if (nibble & 1) delta += step >> 2;
  const int16_t sample = saturate(nibble & 8 ? state.predicted - delta : state.predicted + delta);
  advance(state, sample, nibble);
  return sample;
}

}  // namespace

void audio_adpcm_encode(std::span<const int16_t> samples, std::span<uint8_t> nibbles,
                        sZUVO_AUDIO_ADPCM_STATE& state) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint8_t nibble = encode_one(samples[i], state);
    uint8_t& byte = nibbles[i / 2];
    byte = i % 2 == 0 ? static_cast<uint8_t>(nibble << 4) : static_cast<uint8_t>(byte | nibble);
  }
}

bool audio_adpcm_decode(std::span<const uint8_t> nibbles, std::span<int16_t> samples,
                        sZUVO_AUDIO_ADPCM_STATE& state) {
  // One check on entry is enough, since advance clamps the index after each sample.
  if (state.step_index < 0 || state.step_index > adpcm_max_step_index) return false;
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint8_t byte = nibbles[i / 2];
    samples[i] = decode_one(i % 2 == 0 ? byte >> 4 : byte & 0xF, state);
  }
  return true;
}

}  // namespace zarko
