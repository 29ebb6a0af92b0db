// The binary arithmetic decoder: the engine of ITU-T H.264 clause 9.3, without bypass and
// terminating bins, started afresh for each segment of its stream.
//
// It is a small value. A loop over many decisions works on a local copy, which lives in registers.
#pragma once

#include <bit>
#include <cstdint>

#include "decoder/format/arith_model.h"
#include "decoder/stream/fifo.h"

namespace zarko {

class cSW_CLIENT_ARITH_DECODER {
 public:
  explicit cSW_CLIENT_ARITH_DECODER(cSW_CLIENT_FIFO& fifo) : fifo_(&fifo) {}

  cSW_CLIENT_FIFO& fifo() const { return *fifo_; }

  // For a new slice.
  void reset() { *this = cSW_CLIENT_ARITH_DECODER{*fifo_}; }

  [[gnu::always_inline]] uint32_t decode_decision(sZUVO_IMG_DECODER_ARITH_CTX& context) {
    if (range_ == not_started) [[unlikely]] {
      init();
    }
    const uint32_t lps_range = context.lps_range(range_);
    uint32_t bin = context.mps();
    range_ -= lps_range;
    const uint64_t split = uint64_t{range_} << max_ahead;
    if (value_ < split) [[likely]] {
      context.saw_mps();
      renormalise(range_ < min_range);
    } else {
      context.saw_lps();
      bin ^= 1;
      value_ -= split;
      range_ = lps_range;
      renormalise(std::countl_zero(lps_range | 1) - std::countl_zero(min_range));
    }
    return bin;
  }

  // Ends the segment, if a decision has begun it. Where the stream has no mark, the next segment
  // starts at the very next bit, so what was read ahead is kept.
  void finish() {
    if (range_ == not_started) return;
    range_ = not_started;
    if (fifo_->skip_to_mark()) reset();
  }

 private:
  static constexpr uint32_t not_started = 0;
  static constexpr uint32_t min_range = 256;
  static constexpr uint32_t max_ahead = 32;
  static constexpr uint32_t max_shift = 7;

  [[gnu::always_inline]] void init() {
    value_ = static_cast<uint32_t>(value_);
    read_ahead();
    value_ <<= arith_offset_bits;
    ahead_ -= arith_offset_bits;
    range_ = arith_initial_range;
  }

  [[gnu::always_inline]] void renormalise(uint32_t shift) {
    range_ <<= shift;
    value_ <<= shift;
    ahead_ -= shift;
    if (ahead_ < max_shift) [[unlikely]] {
      read_ahead();
    }
  }

  [[gnu::always_inline]] void read_ahead() {
    value_ |= fifo_->read_in_segment(max_ahead - ahead_);
    ahead_ = max_ahead;
  }

  cSW_CLIENT_FIFO* fifo_;
  uint64_t value_ = 0;  // the offset in the upper half; below it, the stream's next bits
  uint32_t ahead_ = 0;  // how many of those there are
  uint32_t range_ = not_started;
};

// Stands in for the decoder where the configuration sends a stream as plain bits.
struct plain_bit_decoder {
  cSW_CLIENT_FIFO& fifo;

  uint32_t decode_decision(const sZUVO_IMG_DECODER_ARITH_CTX&) { return fifo.read(1); }
};

// Calls decode(decoder) with whichever of the two reads the stream.
template <typename Decode>
[[gnu::always_inline]] inline auto with_decoder(cSW_CLIENT_ARITH_DECODER& arith, bool plain_bits,
                                                Decode decode) {
  if (plain_bits) {
    plain_bit_decoder plain{arith.fifo()};
    return decode(plain);
  }
  cSW_CLIENT_ARITH_DECODER local = arith;
  const auto result = decode(local);
  arith = local;
  return result;
}

}  // namespace zarko
