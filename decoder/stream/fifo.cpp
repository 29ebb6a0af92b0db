// Filling the bit FIFOs, and loading their words.

#include "decoder/stream/fifo.h"

#include <cstring>

namespace zarko {
namespace {

// Queued chunks are only pointers and bit counts, and their bits reach the reader through a 64-bit
// word. take_piece cuts from the current chunk what fits the word's free room, and each refill
// turns that piece to its own bit order and joins it to the valid bits. A load moves bits from the
// unloaded count to the word's, so their sum stays the same.
constexpr uint32_t word_size = 64;

}  // namespace

void bit_fifo::reset() {
  word_ = 0;
  word_bits_ = chunk_count_ = current_chunk_ = unloaded_bits_ = mark_count_ = next_mark_ = 0;
}

void bit_fifo::put_chunk(uint32_t bits, const uint8_t* data) {
  if (chunk_count_ == max_chunks) fail_slice(decode_error::too_many_chunks);
  chunks_[chunk_count_++] = {data, bits};
  unloaded_bits_ += bits;
}

void bit_fifo::set_mark() {
  if (mark_count_ == max_marks) fail_slice(decode_error::too_many_chunks);
  marks_[mark_count_++] = static_cast<uint16_t>(chunk_count_);
}

bool bit_fifo::skip_to_mark() {
  if (next_mark_ == mark_count_) return false;
  for (const uint32_t end = marks_[next_mark_++]; current_chunk_ < end; ++current_chunk_) {
    unloaded_bits_ -= chunks_[current_chunk_].bits;
  }
  // Dropping the whole word relies on read_in_segment loading nothing past the mark; peek may load
  // beyond it.
  word_ = 0;
  word_bits_ = 0;
  return true;
}

size_t bit_fifo::copy_bytes(uint8_t* to) const {
  size_t copied = 0;
  for (const chunk& from : std::span{chunks_.get(), chunk_count_}) {
    std::memcpy(to + copied, from.data, from.bits / 8);
    copied += from.bits / 8;
  }
  return copied;
}

inline bit_fifo::piece bit_fifo::take_piece() {
  chunk& from = chunks_[current_chunk_];
  // Whole bytes keep the data pointer on a byte boundary: with 13 bits in the word, 51 are free
  // and at most 48 are taken.
  piece taken{0, std::min(from.bits, (word_size - word_bits_) & ~7u)};
  if (from.bits >= word_size) {
    taken.bytes = load_le<uint64_t>(from.data);
  } else {
    for (uint32_t bit = 0; bit < taken.bits; bit += 8) {
      taken.bytes |= uint64_t{from.data[bit / 8]} << bit;
    }
  }
  from.data += taken.bits / 8;
  from.bits -= taken.bits;
  unloaded_bits_ -= taken.bits;
  if (from.bits == 0) ++current_chunk_;
  return taken;
}

void cSW_CLIENT_FIFO::refill(uint32_t end_chunk) {
  while (can_load(end_chunk)) {
    const auto [bytes, bits] = take_piece();
    // A chunk holds at least one bit, so a piece is never empty and the shift stays below 64.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    word_ |= (__builtin_bswap64(bytes) & ~uint64_t{0} << (word_size - bits)) >> word_bits_;
    word_bits_ += bits;
  }
}

uint32_t cSW_CLIENT_FIFO::read_in_segment(uint32_t bits) {
  if (word_bits_ < bits) refill(segment_end());
  const uint32_t present = std::min(bits, word_bits_);
  // Missing bits become ones: if 8 are wanted and only 101 is left, the value is 10111111 and 3
  // bits are consumed.
  const uint32_t value = top_bits(word_ | ~uint64_t{0} >> present, bits);
  skip(present);
  return value;
}

void cSW_CLIENT_REVERSE_FIFO::refill() {
  while (can_load(stream_end())) {
    // A chunk's final bits sit at the top of their byte, and the reversal brings them to the
    // bottom: 0xC0 with 2 bits gives 3.
    const auto [bytes, bits] = take_piece();
    word_ |= (reverse_bits_of_each_byte(bytes) & ~uint64_t{0} >> (word_size - bits)) << word_bits_;
    word_bits_ += bits;
  }
}

}  // namespace zarko
