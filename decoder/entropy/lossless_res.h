// The residuals, on stream 6, that make a lossy pixel exact.
#pragma once

#include <cstdint>

#include "decoder/entropy/golomb.h"
#include "decoder/records.h"

namespace zarko {

class cSW_CLIENT_LOSSLESS_RES {
 public:
  cSW_CLIENT_LOSSLESS_RES(const coding_parameters& config, cSW_CLIENT_FIFO& fifo)
      : config_(config), fifo_(fifo) {}

  void reset() { adaptive_ = {}; }

  // Reads residuals for blue, green and red, and adds each to its byte of the colour.
  uint32_t decode(uint32_t shown) {
    uint32_t exact = 0;
    for (const int shift : {0, 8, 16}) exact |= (((shown >> shift) + residual()) & 0xFF) << shift;
    return exact;
  }

 private:
  int32_t residual() {
    if (config_.rice_parameter != 0) {
      return map_signed(cSW_CLIENT_GOLOMB::read_rice(2 * config_.rice_parameter, fifo_));
    }
    const int32_t value = map_signed(cSW_CLIENT_GOLOMB::read_rice(adaptive_.parameter(), fifo_));
    adaptive_.update(value);
    return value;
  }

  const coding_parameters& config_;
  cSW_CLIENT_FIFO& fifo_;
  adaptive_rice adaptive_;
};

}  // namespace zarko
