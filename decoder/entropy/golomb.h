// The two Golomb codes: a run of zeros, a one, and a suffix.
#pragma once

#include <bit>
#include <cstdint>

#include "decoder/format/codes.h"
#include "decoder/stream/fifo.h"

namespace zarko {

class cSW_CLIENT_GOLOMB {
 public:
  // The prefix is the value's upper part, and the suffix has k bits.
  static uint32_t read_rice(uint32_t k, cSW_CLIENT_FIFO& fifo) {
    constexpr uint32_t longest_prefix = 9;
    if (k > max_rice_parameter) fail_slice(decode_error::invalid_value);
    const uint64_t word = fifo.peek(longest_prefix + max_rice_parameter);
    const uint32_t zeros = leading_zeros(word, longest_prefix);
    const uint32_t suffix = read_suffix(fifo, word, std::min(zeros + 1, longest_prefix),
                                        zeros == rice_escape_prefix ? rice_escape_bits : k);
    return zeros < rice_escape_prefix ? (zeros << k) + suffix : suffix;
  }

  // The suffix is as long as the run of zeros, of which five need no one after them: 0 to 62.
  static uint32_t read_exp(cSW_CLIENT_FIFO& fifo) {
    constexpr uint32_t longest_prefix = 5;
    const uint64_t word = fifo.peek(2 * longest_prefix);
    const uint32_t zeros = leading_zeros(word, longest_prefix);
    return read_suffix(fifo, word, std::min(zeros + 1, longest_prefix), zeros) + (1u << zeros) - 1;
  }

 private:
  static uint32_t leading_zeros(uint64_t word, uint32_t limit) {
    return std::countl_zero(word | uint64_t{1} << (63 - limit));
  }

  static uint32_t read_suffix(cSW_CLIENT_FIFO& fifo, uint64_t word, uint32_t prefix_bits,
                              uint32_t bits) {
    fifo.skip(prefix_bits + bits);
    return cSW_CLIENT_FIFO::top_bits(word << prefix_bits, bits);
  }
};

}  // namespace zarko
