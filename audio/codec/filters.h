// The filters of the audio paths, all in fixed point on signed 16-bit samples:
//
// - two half-band low-pass filters that halve (35 taps) and double (29 taps) the sample rate of an
//   HD-audio stream's channels, the second one fed zeros between its inputs;
// - a first-order low-pass that smooths decoded 16 kHz and 8 kHz audio on its way up to 48 kHz and
//   microphone audio before it is averaged down.
//
// Each filter instance is a small state that one thread owns. Integer division truncates toward
// zero and results are saturated.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace zarko {

// One half-band filter instance; N is 35 or 29.
template <size_t N>
struct sZUVO_AUDIO_FIR_STATE {
  std::array<int16_t, N> delay{};  // ring, newest at `position`
  int16_t position = 0;
  int16_t phase = 0;
};

using decimator_state = sZUVO_AUDIO_FIR_STATE<35>;
using interpolator_state = sZUVO_AUDIO_FIR_STATE<29>;

// Every input is pushed and every second push gives an output, the phase carrying over from one
// call to the next; `produced` is how many.
void audio_cmprs_decimate_by_2(std::span<const int16_t> input, std::span<int16_t> output,
                               uint8_t& produced, decimator_state& state);

// Makes output.size() samples of the input. A count that is neither twice the input nor one off it
// in the direction that the phase allows inverts the phase first, which is logged; inputs that run
// out read as 0.
void audio_cmprs_interpolate_by_2(std::span<const int16_t> input, std::span<int16_t> output,
                                  interpolator_state& state);

eZUVO_ERR audio_cmprs_decimator_reset(decimator_state* state);
eZUVO_ERR audio_cmprs_interpolator_reset(interpolator_state* state);

// Single samples through the same filters.
int16_t audio_cmprs_lpf35_sample(decimator_state& state, int16_t sample);
void audio_cmprs_lpf35_push(decimator_state& state, int16_t sample);
int16_t audio_cmprs_lpf29_sample(interpolator_state& state, int16_t sample);

// ---- First-order low-pass

struct first_order_coefficients {
  int32_t a;  // of the sum of the last two inputs
  int32_t b;  // of the last output
};

inline constexpr first_order_coefficients lpf_x3{5996, 4392};
inline constexpr first_order_coefficients lpf_x6{3459, 9465};

struct first_order_state {
  int32_t input = 0;
  int32_t output = 0;
};

// With reset set the filter starts from `sample` and returns it.
inline int32_t first_order_lowpass(first_order_state& state, first_order_coefficients k,
                                   int32_t sample, bool reset) {
  constexpr int32_t unity = 16384;
  if (reset) {
    state = {sample, sample};
    return sample;
  }
  const int32_t output = ((state.input + sample) * k.a + state.output * k.b) / unity;
  state = {sample, output};
  return output;
}

// The microphone path's two prefilters, each with its own state (capture thread only).
int32_t audio_input_prefilter_x3(int32_t sample, bool reset);
int32_t audio_input_prefilter_x6(int32_t sample, bool reset);

}  // namespace zarko
