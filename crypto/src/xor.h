// Laying a keystream over data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/bytes.h"

namespace zarko {

// Works from the front, so `out` may be `in` or lie anywhere before it.
inline void xor_bytes(uint8_t* out, const uint8_t* in, const uint8_t* keystream, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count;
       i += 16) {  // both halves are read first: the compiler makes it one vector
    const uint64_t first = load_le<uint64_t>(in + i) ^ load_le<uint64_t>(keystream + i);
    const uint64_t second = load_le<uint64_t>(in + i + 8) ^ load_le<uint64_t>(keystream + i + 8);
    store_le<uint64_t>(out + i, first);
    store_le<uint64_t>(out + i + 8, second);
  }
  for (; i < count; ++i) out[i] = in[i] ^ keystream[i];
}

}  // namespace zarko
