// Writing the bit streams of a slice: plain fields, the two Golomb codes, and arithmetic-coded
// decisions.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "decoder/format/arith_model.h"
#include "decoder/format/codes.h"
#include "decoder/stream/fifo.h"

namespace zarko::testbed {

class bit_writer {
 public:
  // Up to 32 bits, the highest first. The value has no others.
  void put(uint32_t value, uint32_t bits) {
    pending_ = pending_ << bits | value;
    for (pending_bits_ += bits; pending_bits_ >= 8; pending_bits_ -= 8) {
      bytes_.push_back(static_cast<uint8_t>(pending_ >> (pending_bits_ - 8)));
    }
  }

  void put_lowest_first(uint32_t value, uint32_t bits) {
    put(cSW_CLIENT_FIFO::top_bits(__builtin_bswap64(reverse_bits_of_each_byte(value)), bits), bits);
  }

  // Zeros and a one; a run that reaches the limit needs no one.
  void put_run(uint32_t run, uint32_t limit) { put(run < limit, std::min(run + 1, limit)); }

  // Up to 30.
  void put_exp(uint32_t value) { put(value + 1, 2 * std::bit_width(value + 1) - 1); }

  // Up to 255.
  void put_rice(uint32_t value, uint32_t k) {
    const uint32_t zeros = std::min(value >> k, rice_escape_prefix);
    const uint32_t bits = zeros == rice_escape_prefix ? rice_escape_bits : k;
    put(1u << bits | (value & ((1u << bits) - 1)), zeros + 1 + bits);
  }

  size_t bits() const { return 8 * bytes_.size() + pending_bits_; }

  // Padded with zeros.
  std::vector<uint8_t> take_bytes() {
    put(0, -pending_bits_ % 8);
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;
  uint32_t pending_bits_ = 0;
};

// The encoder of ITU-T H.264 clause 9.3.4, for one segment.
class arith_encoder {
 public:
  explicit arith_encoder(bit_writer& out) : out_(out) {}

  void encode(sZUVO_IMG_DECODER_ARITH_CTX& context, bool bin) {
    used_ = true;
    const uint32_t lps_range = context.lps_range(range_);
    range_ -= lps_range;
    if (bin == context.mps()) {
      context.saw_mps();
    } else {
      context.saw_lps();
      low_ += range_;
      range_ = lps_range;
    }
    for (; range_ < quarter; range_ *= 2) shift_out();
  }

  // Writes all of the interval's low end; whatever the decoder reads after it stays inside.
  void finish() {
    if (!used_) return;
    put_settled(low_ >= half);
    out_.put(low_ % half, arith_offset_bits);
  }

 private:
  static constexpr uint32_t half = 1 << arith_offset_bits;
  static constexpr uint32_t quarter = half / 2;

  void shift_out() {
    if (low_ >= quarter && low_ < half) {
      low_ -= quarter;
      ++outstanding_;
    } else {
      put_settled(low_ >= half);
      low_ %= half;
    }
    low_ *= 2;
  }

  void put_settled(bool bit) {
    if (!first_) out_.put(bit, 1);
    first_ = false;
    for (; outstanding_ > 0; --outstanding_) out_.put(!bit, 1);
  }

  bit_writer& out_;
  uint32_t low_ = 0;
  uint32_t range_ = arith_initial_range;
  uint32_t outstanding_ = 0;  // bits that wait for a carry
  bool first_ = true;         // the first bit is always 0, and is not sent
  bool used_ = false;
};

}  // namespace zarko::testbed
