/*
 * Runs fixed-point low-pass filters over signed 16-bit samples, by block or one sample at a time.
 * A sample enters the ring of a filter state through push, and output_of then weighs the ring
 * against a coefficient table. The block functions also flip the state's phase, which decides when
 * an output is due or a zero is fed in, so a stream keeps one state from call to call. The two
 * microphone prefilters hold their states in static variables instead.
 */
#include "audio/codec/filters.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

// Sums to 16,388: unity gain after the shift.
constexpr std::array<int32_t, 35> h35 = {1,    4,    0,    -16,  -17,  29,   75,   0,    -172,
                                         -154, 220,  500,  0,    -994, -903, 1451, 4893, 6554,
                                         4893, 1451, -903, -994, 0,    500,  220,  -154, -172,
                                         0,    75,   29,   -17,  -16,  0,    4,    1};
constexpr int h35_shift = 14;

// Sums to 8,189: a gain of two, for input with a zero between every two samples.
constexpr std::array<int32_t, 29> h29 = {-8,   -9,   15,  37,   0,    -86,  -77, 110,  250,  0,
                                         -497, -451, 726, 2446, 3277, 2446, 726, -451, -497, 0,
                                         250,  110,  -77, -86,  0,    37,   15,  -9,   -8};
constexpr int h29_shift = 12;

template <size_t N>
void push(sZUVO_AUDIO_FIR_STATE<N>& state, int16_t sample) {
  // Moves first and then stores, so position names the newest sample; the slot overwritten held
  // the oldest one.
  state.position = static_cast<int16_t>((state.position + 1) % N);
  state.delay[state.position] = sample;
}

template <size_t N>
int16_t output_of(const sZUVO_AUDIO_FIR_STATE<N>& state, const std::array<int32_t, N>& h,
                  int shift) {
  // The magnitudes in h35 add up to 25,412, so even full-scale samples keep the sum below 833
  // million, well inside 32 bits.
  int32_t sum = 0;
  for (size_t j = 0; j < N; ++j) {
    // Adding N before taking j away keeps the unsigned index from wrapping: at position 2 with N
    // 35, j 5 reads slot 32.
    sum += h[j] * state.delay[(state.position + N - j) % N];
  }
  // The shift rounds down rather than toward zero: a sum of -1 gives -1.
  return static_cast<int16_t>(std::clamp<int32_t>(sum >> shift, INT16_MIN, INT16_MAX));
}

}  // namespace

void audio_cmprs_decimate_by_2(std::span<const int16_t> input, std::span<int16_t> output,
                               uint8_t& produced, decimator_state& state) {
  produced = 0;
  for (const int16_t sample : input) {
    push(state, sample);
    state.phase ^= 1;
    // Five inputs from phase 0 give two outputs and leave phase 1, so the next call's first sample
    // completes a pair. Once the output is full, later samples still enter the ring.
    if (state.phase == 0 && produced < output.size())
      output[produced++] = output_of(state, h35, h35_shift);
  }
}

void audio_cmprs_interpolate_by_2(std::span<const int16_t> input, std::span<int16_t> output,
                                  interpolator_state& state) {
  const size_t n = input.size();
  const size_t count = output.size();
  // Phase 0 takes an input and phase 1 a zero. Three inputs therefore fill 5 samples from phase 0,
  // or 7 from phase 1, with none left over.
  const bool fits = count == 2 * n || (count + 1 == 2 * n && state.phase == 0) ||
                    (count == 2 * n + 1 && state.phase == 1);
  if (!fits) {
    ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                    "Adjusting audio compression to interpolate %d points to %d points",
                    static_cast<int>(n), static_cast<int>(count));
    state.phase ^= 1;
  }
  size_t next = 0;
  for (int16_t& sample : output) {
    if (state.phase) {
      push(state, int16_t{0});
    } else {
      push(state, next < n ? input[next++] : int16_t{0});
    }
    sample = output_of(state, h29, h29_shift);
    state.phase ^= 1;
  }
}

eZUVO_ERR audio_cmprs_decimator_reset(decimator_state* state) {
  if (!state) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NULL_POINTER, "NULL pointer was passed!");
    return ZUVO_ERR_NULL_POINTER;
  }
  *state = {};
  return ZUVO_SUCCESS;
}

eZUVO_ERR audio_cmprs_interpolator_reset(interpolator_state* state) {
  if (!state) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NULL_POINTER, "NULL pointer was passed!");
    return ZUVO_ERR_NULL_POINTER;
  }
  *state = {};
  return ZUVO_SUCCESS;
}

// Leaves the phase alone, so the pairing in audio_cmprs_decimate_by_2 does not shift.
int16_t audio_cmprs_lpf35_sample(decimator_state& state, int16_t sample) {
  push(state, sample);
  return output_of(state, h35, h35_shift);
}

void audio_cmprs_lpf35_push(decimator_state& state, int16_t sample) { push(state, sample); }

// The caller supplies the zeros between samples; without them the gain of two remains in the
// result.
int16_t audio_cmprs_lpf29_sample(interpolator_state& state, int16_t sample) {
  push(state, sample);
  return output_of(state, h29, h29_shift);
}

// The static state is shared by all calls, so a new stream has to begin with reset. Twice 5,996
// plus 4,392 is 16,384, which passes a steady level unchanged.
int32_t audio_input_prefilter_x3(int32_t sample, bool reset) {
  static first_order_state state;
  return first_order_lowpass(state, lpf_x3, sample, reset);
}

int32_t audio_input_prefilter_x6(int32_t sample, bool reset) {
  static first_order_state state;
  return first_order_lowpass(state, lpf_x6, sample, reset);
}

}  // namespace zarko
