// Bit FIFOs: each presents one stream of a slice, whose chunks lie scattered over the packets, as
// an unbroken run of bits. Nothing is copied, and no byte outside a chunk is touched.
//
// "mgmt_img" fills a FIFO, and then one decoder thread reads it. Reading past the end fails the
// slice.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>

#include "decoder/stream/decode_error.h"
#include "runtime/bytes.h"

namespace zarko {

constexpr uint64_t reverse_bits_of_each_byte(uint64_t word) {
  const auto swap = [&word](int distance, uint64_t lower) {
    word = (word >> distance & lower) | (word & lower) << distance;
  };
  swap(1, 0x5555555555555555);
  swap(2, 0x3333333333333333);
  swap(4, 0x0F0F0F0F0F0F0F0F);
  return word;
}

// The chunk list and the word that readers take bits from, whichever way it is turned.
class bit_fifo {
 public:
  static constexpr uint32_t max_chunks = 4000;
  static constexpr uint32_t max_marks = 300;

  // The most that one peek or read may ask for.
  static constexpr uint32_t max_read_bits = 56;

  void reset();

  // At least one bit. The data must stay in place until the next reset. Both fail the slice when
  // their table is full.
  void put_chunk(uint32_t bits, const uint8_t* data);
  void set_mark();  // ends a segment

  uint32_t bits_available() const { return unloaded_bits_ + word_bits_; }

  // Drops the rest of the current segment; false, and nothing happens, if no mark is pending.
  bool skip_to_mark();

  // Copies the whole bytes of each chunk, and gives their number. It consumes nothing, and must
  // come before any read. `to` has room for bits_available() / 8.
  size_t copy_bytes(uint8_t* to) const;

 protected:
  struct piece {
    uint64_t bytes;  // the first in the lowest place
    uint32_t bits;   // of them that belong to the stream
  };

  // As much of the current chunk as the word has room for.
  piece take_piece();

  bool can_load(uint32_t end_chunk) const {
    return word_bits_ <= max_read_bits && current_chunk_ < end_chunk;
  }
  uint32_t stream_end() const { return chunk_count_; }
  uint32_t segment_end() const {
    return next_mark_ < mark_count_ ? marks_[next_mark_] : chunk_count_;
  }

  void consume(uint32_t bits) {
    if (bits > word_bits_) fail_slice(decode_error::out_of_data);
    word_bits_ -= bits;
  }

  uint64_t word_ = 0;  // zero beyond its valid bits
  uint32_t word_bits_ = 0;

 private:
  struct chunk {
    const uint8_t* data;
    uint32_t bits;  // not loaded yet
  };

  // Left uninitialised, so that only the entries in use cost memory.
  std::unique_ptr<chunk[]> chunks_ = std::make_unique_for_overwrite<chunk[]>(max_chunks);
  uint32_t chunk_count_ = 0;
  uint32_t current_chunk_ = 0;
  uint32_t unloaded_bits_ = 0;

  std::array<uint16_t, max_marks> marks_{};  // the first chunk after each segment
  uint32_t mark_count_ = 0;
  uint32_t next_mark_ = 0;
};

// The next bit is the highest of the word, and of each field that is read.
class cSW_CLIENT_FIFO : public bit_fifo {
 public:
  // The word, holding at least this many bits if the stream still has them.
  uint64_t peek(uint32_t bits) {
    if (word_bits_ < bits) refill(stream_end());
    return word_;
  }

  // Bits that were peeked at.
  void skip(uint32_t bits) {
    consume(bits);
    word_ <<= bits;
  }

  // Up to 32 bits.
  uint32_t read(uint32_t bits) {
    const uint32_t value = top_bits(peek(bits), bits);
    skip(bits);
    return value;
  }

  bool read_bit() { return read(1) != 0; }

  // Up to 32 bits of the current segment, which goes on with ones for ever. A FIFO is read either
  // with this alone or without it.
  uint32_t read_in_segment(uint32_t bits);

  static uint32_t top_bits(uint64_t word, uint32_t bits) {
    return static_cast<uint32_t>(word >> 32 >> (32 - bits));
  }

 private:
  void refill(uint32_t end_chunk);
};

// The same bits in the same order, but the next is the lowest of the word and of each field.
class cSW_CLIENT_REVERSE_FIFO : public bit_fifo {
 public:
  uint64_t peek(uint32_t bits) {
    if (word_bits_ < bits) refill();
    return word_;
  }

  void skip(uint32_t bits) {
    consume(bits);
    word_ >>= bits;
  }

  // Counts zeros up to a one, which is consumed, or up to the limit.
  uint32_t read_run(uint32_t limit) {
    const uint32_t run = std::countr_zero(peek(limit) | uint64_t{1} << limit);
    skip(std::min(run + 1, limit));
    return run;
  }

 private:
  void refill();
};

}  // namespace zarko
