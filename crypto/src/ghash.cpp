// GCM writes a field element with its bits reflected: the top bit of byte 0 stands for x^0 and the
// bottom bit of byte 15 for x^127.
#include "crypto/src/ghash.h"

#include <emmintrin.h>

#include <functional>

namespace zarko {
namespace {

// Modulo x^128 + x^7 + x^2 + x + 1.
void multiply_by_x(aes_block& value) {
  constexpr uint64_t reduction = uint64_t{0xE1} << 56;
  const auto first = load_be<uint64_t>(&value[0]);
  const auto second = load_be<uint64_t>(&value[8]);
  store_be<uint64_t>(&value[0], first >> 1 ^ (second & 1) * reduction);
  store_be<uint64_t>(&value[8], second >> 1 | first << 63);
}

// `power` is H times the nibble's top bit, and is left as H times the next nibble's.
void fill_group(std::array<aes_block, 16>& group, aes_block& power) {
  group[0] = {};
  for (size_t bit = 8; bit != 0; bit /= 2) {
    for (size_t above = 0; above < group.size(); above += 2 * bit) {
      std::ranges::transform(group[above], power, group[above + bit].begin(), std::bit_xor{});
    }
    multiply_by_x(power);
  }
}

// The value as two little-endian words. Nibble k of a word, bits 4k to 4k + 3, picks its entry in
// group k of the word's half of the table; the entry's offset in its group is the nibble times 16.
template <typename Add>
[[gnu::always_inline]] inline void for_each_term(uint64_t first, uint64_t second,
                                                 const ghash_table& table, Add add) {
  const auto* groups = reinterpret_cast<const uint8_t*>(table.groups.data());
  constexpr size_t group_size = sizeof(table.groups[0]);
  constexpr size_t nibbles = 16;
#pragma GCC unroll 16
  for (size_t k = 0; k < nibbles; ++k) {
    const auto offset = [k](uint64_t word) -> size_t {
      return (k == 0 ? word << 4 : word >> (4 * k - 4)) & 0xF0;
    };
    add(groups + group_size * k + offset(first));
    add(groups + group_size * (nibbles + k) + offset(second));
  }
}

void multiply_plain(uint64_t& first, uint64_t& second, const ghash_table& table) {
  uint64_t product_first = 0;
  uint64_t product_second = 0;
  for_each_term(first, second, table, [&](const uint8_t* term) {
    product_first ^= load_le<uint64_t>(term);
    product_second ^= load_le<uint64_t>(term + 8);
  });
  first = product_first;
  second = product_second;
}

__m128i multiply_sse2(__m128i value, const ghash_table& table) {
  __m128i product = _mm_setzero_si128();
  for_each_term(static_cast<uint64_t>(_mm_cvtsi128_si64(value)),
                static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(value, 8))), table,
                [&](const uint8_t* term) {
                  product = _mm_xor_si128(product,
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(term)));
                });
  return product;
}

}  // namespace

void crypto_gcm_ghash_table_init(const aes_block& h, ghash_table& table) {
  secret<aes_block> power{h};
  for (size_t i = 0; i < aes_block_size; ++i) {
    fill_group(table.groups[2 * i + 1], power);
    fill_group(table.groups[2 * i], power);
  }
}

void crypto_gcm_ghash_blocks(aes_block& hash, const uint8_t* data, size_t count,
                             const ghash_table& table) {
  auto first = load_le<uint64_t>(&hash[0]);
  auto second = load_le<uint64_t>(&hash[8]);
  for (; count != 0; --count, data += aes_block_size) {
    first ^= load_le<uint64_t>(data);
    second ^= load_le<uint64_t>(data + 8);
    multiply_plain(first, second, table);
  }
  store_le<uint64_t>(&hash[0], first);
  store_le<uint64_t>(&hash[8], second);
}

void crypto_gcm_ghash_blocks_sse2(aes_block& hash, const uint8_t* data, size_t count,
                                  const ghash_table& table) {
  __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash.data()));
  for (; count != 0; --count, data += aes_block_size) {
    value = _mm_xor_si128(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    value = multiply_sse2(value, table);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash.data()), value);
}

void crypto_gcm_ghash_mult(aes_block& value, const ghash_table& table) {
  crypto_gcm_ghash_blocks(value, aes_block{}.data(), 1, table);
}

void crypto_gcm_ghash_mult_sse2(aes_block& value, const ghash_table& table) {
  crypto_gcm_ghash_blocks_sse2(value, aes_block{}.data(), 1, table);
}

}  // namespace zarko
