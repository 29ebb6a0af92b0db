// Arithmetic on the 16-bit sequence numbers of a channel, which wrap.
#pragma once

#include <cstdint>

namespace zarko {

constexpr uint16_t seq_add(uint16_t seq_num, int steps) {
  return static_cast<uint16_t>(seq_num + steps);
}

// How many steps forward lead from one number to the other.
constexpr uint16_t seq_distance(uint16_t from, uint16_t to) {
  return static_cast<uint16_t>(to - from);
}

// Whether the number lies in [first, end).
constexpr bool seq_in_range(uint16_t seq_num, uint16_t first, uint16_t end) {
  return seq_distance(first, seq_num) < seq_distance(first, end);
}

}  // namespace zarko
