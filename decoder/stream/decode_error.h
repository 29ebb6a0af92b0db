// The system's only exception. It never leaves the decoder: whoever parses or decodes a slice
// catches it and fails that slice.
#pragma once

#include <cstdint>

namespace zarko {

enum class decode_error : uint8_t {
  out_of_data = 1,
  invalid_value = 3,  // 2 is how the log names a cache miss, which is not an exception
  too_many_chunks = 4,
};

struct sZUVO_IMG_DECODER_DECODE_ERROR_EXP {
  decode_error code;
};

// Out of line, to keep the bit readers small.
[[noreturn, gnu::cold, gnu::noinline]] inline void fail_slice(decode_error code) {
  throw sZUVO_IMG_DECODER_DECODE_ERROR_EXP{code};
}

}  // namespace zarko
