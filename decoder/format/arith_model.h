// The probability model of the binary arithmetic coder: that of ITU-T H.264 (tables 9-44 and 9-45),
// except that state 63 is an ordinary state, entered from 62 and left for 38.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarko {

// Holds the adaptive probabilities of the arithmetic coder as a state machine. For each state the
// first table gives the width of the less probable symbol's part of the range, and the state that
// follows either outcome. A context packs its state and more probable symbol into one word, which
// indexes a second table, expanded from the first at compile time. For each decision, a decoder
// has to take lps_range and mps before it reports the outcome, because saw_mps and saw_lps replace
// the word that both depend on.
struct arith_state {
  std::array<uint8_t, 4> lps_range;  // by bits 7-6 of the range
  uint8_t after_lps;
  uint8_t after_mps;
};

// clang-format off
inline constexpr std::array<arith_state, 64> arith_states{{
    {{128, 176, 208, 240},  0,  1}, {{128, 167, 197, 227},  0,  2}, {{128, 158, 187, 216},  1,  3},
    {{123, 150, 178, 205},  2,  4}, {{116, 142, 169, 195},  2,  5}, {{111, 135, 160, 185},  4,  6},
    {{105, 128, 152, 175},  4,  7}, {{100, 122, 144, 166},  5,  8}, {{ 95, 116, 137, 158},  6,  9},
    {{ 90, 110, 130, 150},  7, 10}, {{ 85, 104, 123, 142},  8, 11}, {{ 81,  99, 117, 135},  9, 12},
    {{ 77,  94, 111, 128},  9, 13}, {{ 73,  89, 105, 122}, 11, 14}, {{ 69,  85, 100, 116}, 11, 15},
    {{ 66,  80,  95, 110}, 12, 16}, {{ 62,  76,  90, 104}, 13, 17}, {{ 59,  72,  86,  99}, 13, 18},
    {{ 56,  69,  81,  94}, 15, 19}, {{ 53,  65,  77,  89}, 15, 20}, {{ 51,  62,  73,  85}, 16, 21},
    {{ 48,  59,  69,  80}, 16, 22}, {{ 46,  56,  66,  76}, 18, 23}, {{ 43,  53,  63,  72}, 18, 24},
    {{ 41,  50,  59,  69}, 19, 25}, {{ 39,  48,  56,  65}, 19, 26}, {{ 37,  45,  54,  62}, 21, 27},
    {{ 35,  43,  51,  59}, 21, 28}, {{ 33,  41,  48,  56}, 22, 29}, {{ 32,  39,  46,  53}, 22, 30},
    {{ 30,  37,  43,  50}, 23, 31}, {{ 29,  35,  41,  48}, 24, 32}, {{ 27,  33,  39,  45}, 24, 33},
    {{ 26,  31,  37,  43}, 25, 34}, {{ 24,  30,  35,  41}, 26, 35}, {{ 23,  28,  33,  39}, 26, 36},
    {{ 22,  27,  32,  37}, 27, 37}, {{ 21,  26,  30,  35}, 27, 38}, {{ 20,  24,  29,  33}, 28, 39},
    {{ 19,  23,  27,  31}, 29, 40}, {{ 18,  22,  26,  30}, 29, 41}, {{ 17,  21,  25,  28}, 30, 42},
    {{ 16,  20,  23,  27}, 30, 43}, {{ 15,  19,  22,  25}, 30, 44}, {{ 14,  18,  21,  24}, 31, 45},
    {{ 14,  17,  20,  23}, 32, 46}, {{ 13,  16,  19,  22}, 32, 47}, {{ 12,  15,  18,  21}, 33, 48},
    {{ 12,  14,  17,  20}, 33, 49}, {{ 11,  14,  16,  19}, 33, 50}, {{ 11,  13,  15,  18}, 34, 51},
    {{ 10,  12,  15,  17}, 34, 52}, {{ 10,  12,  14,  16}, 35, 53}, {{  9,  11,  13,  15}, 35, 54},
    {{  9,  11,  12,  14}, 35, 55}, {{  8,  10,  12,  14}, 36, 56}, {{  8,   9,  11,  13}, 36, 57},
    {{  7,   9,  11,  12}, 36, 58}, {{  7,   9,  10,  12}, 37, 59}, {{  7,   8,  10,  11}, 37, 60},
    {{  6,   8,   9,  11}, 37, 61}, {{  6,   7,   9,  10}, 38, 62}, {{  6,   7,   8,   9}, 38, 63},
    {{  2,   2,   2,   2}, 38, 63},
}};
// clang-format on

inline constexpr uint32_t arith_initial_range = 510;
// Wide enough for the initial range: 510 is below 512.
inline constexpr int arith_offset_bits = 9;

// One adaptive context. Its state and its most probable symbol share a word, so that either update
// is one table look-up.
class sZUVO_IMG_DECODER_ARITH_CTX {
 public:
  constexpr sZUVO_IMG_DECODER_ARITH_CTX() = default;
  // The state wraps at 64, so the word is always a valid index into steps. State 10 with symbol 1
  // is stored as 21.
  constexpr sZUVO_IMG_DECODER_ARITH_CTX(uint32_t state, bool mps)
      : word_(static_cast<uint16_t>(state % arith_states.size() * 2 + mps)) {}

  constexpr uint32_t state() const { return word_ >> 1; }
  constexpr uint32_t mps() const { return word_ & 1; }

  constexpr uint32_t lps_range(uint32_t range) const {
    // The mask drops bit 8 and above: a range of 300 gives 4 & 3 = 0, the first column, and 510
    // gives 7 & 3 = 3, the last.
    return steps[word_].lps_range[range >> 6 & 3];
  }
  constexpr void saw_mps() { word_ = steps[word_].after_mps; }
  constexpr void saw_lps() { word_ = steps[word_].after_lps; }

 private:
  // The six bytes of a state are padded to eight, which keeps the entries aligned and makes
  // indexing a plain shift.
  struct alignas(8) step : arith_state {};

  // Two entries for each of the 64 states, one for either value of the more probable symbol.
  static constexpr std::array<step, 128> steps = [] {
    std::array<step, 128> table{};
    for (size_t word = 0; word < table.size(); ++word) {
      const arith_state& from = arith_states[word / 2];
      const size_t mps = word % 2;
      table[word].lps_range = from.lps_range;
      // The more probable symbol stays the same. The largest result, 2 * 63 + 1 = 127, fits the
      // byte.
      table[word].after_mps = static_cast<uint8_t>(2 * from.after_mps + mps);
      // Only in state 0 (words 0 and 1) does a less probable symbol swap the roles: word 0 goes to
      // 1, and 1 to 0. Elsewhere the symbol is kept: word 21, state 10 with symbol 1, goes to
      // state 8 as 17.
      table[word].after_lps = static_cast<uint8_t>(2 * from.after_lps + (word < 2 ? !mps : mps));
    }
    return table;
  }();

  // Zero is state 0 with symbol 0, what a context holds until it is given an initial state.
  uint16_t word_ = 0;
};

}  // namespace zarko
