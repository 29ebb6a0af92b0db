// AES blocks and the ECB buffer functions.
//
// The state is four big-endian column words. A round looks each byte up in the table of its row,
// which holds SubBytes and MixColumns together; ShiftRows is the choice of the column that the byte
// comes from. Decryption is the equivalent inverse cipher (FIPS-197, 5.3.5), so it has the same
// shape. The compiler derives all tables from the field arithmetic.
#include "crypto/src/aes.h"

#include <bit>

#include "crypto/src/library.h"
#include "crypto/src/xor.h"

namespace zarko {
namespace {

using substitution = std::array<uint8_t, 256>;

// In GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0));
  }
  return product;
}

// The multiplicative inverse, then the affine map. The powers of 3 are the whole field but 0.
constexpr substitution make_sbox() {
  constexpr uint8_t affine_constant = 0x63;
  constexpr uint8_t generator = 0x03;
  constexpr uint8_t generator_inverse = 0xF6;
  substitution box{affine_constant};
  uint8_t value = 1;
  uint8_t inverse = 1;
  do {
    box[value] = affine_constant;
    for (int shift = 0; shift <= 4; ++shift) box[value] ^= std::rotl(inverse, shift);
    value = multiply(value, generator);
    inverse = multiply(inverse, generator_inverse);
  } while (value != 1);
  return box;
}

constexpr substitution invert(const substitution& box) {
  substitution inverse{};
  for (size_t i = 0; i < box.size(); ++i) inverse[box[i]] = static_cast<uint8_t>(i);
  return inverse;
}

struct direction {
  substitution sbox;
  std::array<std::array<uint32_t, 256>, 4> round_tables;  // by row
  size_t column_step;                                     // from each row to the next
};

constexpr direction make_direction(const substitution& sbox, std::array<uint8_t, 4> mix_column,
                                   size_t column_step) {
  direction made{sbox, {}, column_step};
  for (size_t i = 0; i < sbox.size(); ++i) {
    uint32_t column = 0;
    for (const uint8_t factor : mix_column) column = column << 8 | multiply(sbox[i], factor);
    for (int row = 0; row < 4; ++row) made.round_tables[row][i] = std::rotr(column, 8 * row);
  }
  return made;
}

constexpr direction forward = make_direction(make_sbox(), {2, 1, 1, 3}, 1);
constexpr direction backward = make_direction(invert(forward.sbox), {14, 9, 13, 11}, 3);

constexpr uint8_t byte_in_row(uint32_t column, size_t row) {
  return static_cast<uint8_t>(column >> (24 - 8 * row));
}

uint32_t sub_word(uint32_t word) {
  uint32_t result = 0;
  for (size_t row = 0; row < 4; ++row) result = result << 8 | forward.sbox[byte_in_row(word, row)];
  return result;
}

// The round tables hold the inverse S-box too, which the S-box cancels.
uint32_t inv_mix_column(uint32_t column) {
  uint32_t result = 0;
  for (size_t row = 0; row < 4; ++row) {
    result ^= backward.round_tables[row][forward.sbox[byte_in_row(column, row)]];
  }
  return result;
}

using state = std::array<uint32_t, 4>;

template <const direction& Way, bool Last>
[[gnu::always_inline]] inline state round(const state& in, const uint32_t* round_key) {
  state out;
#pragma GCC unroll 4
  for (size_t column = 0; column < 4; ++column) {
    out[column] = round_key[column];
#pragma GCC unroll 4
    for (size_t row = 0; row < 4; ++row) {
      const uint8_t byte = byte_in_row(in[(column + row * Way.column_step) % 4], row);
      out[column] ^=
          Last ? uint32_t{Way.sbox[byte]} << (24 - 8 * row) : Way.round_tables[row][byte];
    }
  }
  return out;
}

// The rounds from `First` on, over the state that the rounds before it left.
template <const direction& Way, size_t Rounds, size_t First>
[[gnu::always_inline]] inline state finish(state columns, const uint32_t* schedule) {
#pragma GCC unroll 14
  for (size_t i = First; i < Rounds; ++i) columns = round<Way, false>(columns, schedule + 4 * i);
  return round<Way, true>(columns, schedule + 4 * Rounds);
}

aes_block block_of(const state& columns) {
  aes_block out;
  for (size_t i = 0; i < 4; ++i) store_be<uint32_t>(&out[4 * i], columns[i]);
  return out;
}

template <const direction& Way, size_t Rounds>
aes_block transform(const uint8_t* block, const uint32_t* schedule) {
  state columns;
  for (size_t i = 0; i < 4; ++i) columns[i] = load_be<uint32_t>(block + 4 * i) ^ schedule[i];
  return block_of(finish<Way, Rounds, 1>(columns, schedule));
}

// The last byte of a block is row 3 of column 3. In round 1 only column 0 looks it up (ShiftRows
// brings row r of column c + r to column c), so columns 1 to 3 of round 1 are the same for every
// last byte. In round 2 each column looks up one byte of round 1's column 0: column c that of row
// (4 - c) % 4.
constexpr size_t varying_row(size_t column) { return (4 - column) % 4; }

template <size_t Rounds>
state transform_counter(uint32_t first, const std::array<uint32_t, 4>& second, uint8_t last,
                        const uint32_t* schedule) {
  const uint8_t keyed = last ^ byte_in_row(schedule[3], 3);
  const uint32_t column_0 = first ^ forward.round_tables[3][keyed];
  state columns;
#pragma GCC unroll 4
  for (size_t column = 0; column < 4; ++column) {
    const size_t row = varying_row(column);
    columns[column] = second[column] ^ forward.round_tables[row][byte_in_row(column_0, row)];
  }
  return finish<forward, Rounds, 3>(columns, schedule);
}

}  // namespace

template <size_t KeySize>
void aes_block_cipher<KeySize>::key_setup_enc(key_view key) {
  constexpr size_t key_words = KeySize / 4;
  for (size_t i = 0; i < key_words; ++i) encryption_[i] = load_be<uint32_t>(&key[4 * i]);
  uint8_t round_constant = 1;
  for (size_t i = key_words; i < encryption_.size(); ++i) {
    uint32_t word = encryption_[i - 1];
    if (i % key_words == 0) {
      word = sub_word(std::rotl(word, 8)) ^ uint32_t { round_constant } << 24;
      round_constant = multiply(round_constant, 2);
    } else if (i % key_words == 4) {
      word = sub_word(word);
    }
    encryption_[i] = encryption_[i - key_words] ^ word;
  }
}

template <size_t KeySize>
void aes_block_cipher<KeySize>::key_setup_dec() {
  for (size_t i = 0; i < decryption_.size(); ++i) {
    const size_t round_number = i / 4;
    const uint32_t word = encryption_[4 * (rounds - round_number) + i % 4];
    decryption_[i] = round_number == 0 || round_number == rounds ? word : inv_mix_column(word);
  }
}

template <size_t KeySize>
aes_block aes_block_cipher<KeySize>::encrypt(std::span<const uint8_t, aes_block_size> block) const {
  return transform<forward, rounds>(block.data(), encryption_.data());
}

template <size_t KeySize>
aes_block aes_block_cipher<KeySize>::decrypt(std::span<const uint8_t, aes_block_size> block) const {
  return transform<backward, rounds>(block.data(), decryption_.data());
}

template <size_t KeySize>
auto aes_block_cipher<KeySize>::counter_start(std::span<const uint8_t, aes_block_size> block) const
    -> secret<counter_prefix> {
  const uint32_t* keys = encryption_.data();
  state keyed;
  for (size_t i = 0; i < 4; ++i) keyed[i] = load_be<uint32_t>(&block[4 * i]) ^ keys[i];
  // Round 1, with the last byte's look-up taken out again.
  state first = round<forward, false>(keyed, keys + 4);
  first[0] ^= forward.round_tables[3][byte_in_row(keyed[3], 3)];

  secret<counter_prefix> prefix;
  prefix.first = first[0];
  // Round 2 over a column 0 of zero, with the look-ups of its zero bytes taken out.
  first[0] = 0;
  prefix.second = round<forward, false>(first, keys + 8);
  for (size_t column = 0; column < 4; ++column) {
    prefix.second[column] ^= forward.round_tables[varying_row(column)][0];
  }
  return prefix;
}

// A whole block is laid over the data from the registers, word by word.
template <size_t KeySize>
void aes_block_cipher<KeySize>::apply_counter(const counter_prefix& prefix, uint8_t last,
                                              uint8_t* data, size_t count) const {
  const state columns =
      transform_counter<rounds>(prefix.first, prefix.second, last, encryption_.data());
  if (count == aes_block_size) {
    for (size_t i = 0; i < 4; ++i) {
      store_be<uint32_t>(data + 4 * i, load_be<uint32_t>(data + 4 * i) ^ columns[i]);
    }
  } else {
    xor_bytes(data, data, block_of(columns).data(), count);
  }
}

template class aes_block_cipher<aes_128_key_size>;
template class aes_block_cipher<aes_256_key_size>;

// ---- ECB

namespace {

template <typename Operation>
void for_each_block(byte_span data, Operation operation) {
  for (; !data.empty(); data = data.subspan(aes_block_size)) {
    std::ranges::copy(operation(data.first<aes_block_size>()), data.begin());
  }
}

enum class padding { keep, zeros };

template <size_t KeySize>
eZUVO_ERR ecb_encrypt(const aes_block_cipher<KeySize>& aes, byte_span buffer, uint32_t& length,
                      padding fill) {
  const size_t rounded = (length + aes_block_size - 1) / aes_block_size * aes_block_size;
  if (rounded > buffer.size()) return ZUVO_ERR_INVALID_PARAM;
  const byte_span data = buffer.first(rounded);
  if (fill == padding::zeros) std::ranges::fill(data.subspan(length), uint8_t{0});
  for_each_block(data, [&](auto block) { return aes.encrypt(block); });
  length = static_cast<uint32_t>(rounded);
  return ZUVO_SUCCESS;
}

template <size_t KeySize>
eZUVO_ERR ecb_decrypt(const aes_block_cipher<KeySize>& aes, byte_span data, const char* caller) {
  if (data.size() % aes_block_size != 0) {
    crypto_log(crypto_level::error, ZUVO_ERR_INVALID_PARAM,
               "%s: input length(%d) is not a multiple of 16!", caller,
               static_cast<int>(data.size()));
    return ZUVO_ERR_INVALID_PARAM;
  }
  for_each_block(data, [&](auto block) { return aes.decrypt(block); });
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_crypto_aes_256_encrypt(aes_256_key key, byte_span buffer, uint32_t& length) {
  return ecb_encrypt(crypto_aes_256{key}, buffer, length, padding::keep);
}

eZUVO_ERR zuvo_crypto_aes_128_encrypt(aes_128_key key, byte_span buffer, uint32_t& length) {
  return ecb_encrypt(crypto_aes_128{key}, buffer, length, padding::zeros);
}

eZUVO_ERR zuvo_crypto_aes_256_decrypt(aes_256_key key, byte_span data) {
  return ecb_decrypt(crypto_aes_256{key}, data, __func__);
}

eZUVO_ERR zuvo_crypto_aes_128_decrypt(aes_128_key key, byte_span data) {
  return ecb_decrypt(crypto_aes_128{key}, data, __func__);
}

}  // namespace zarko
