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

template <typename Add>
void for_each_term(const aes_block& value, const ghash_table& table, Add add) {
#pragma GCC unroll 16
  for (size_t i = 0; i < aes_block_size; ++i) {
    add(table.groups[2 * i][value[i] & 0x0F]);
    add(table.groups[2 * i + 1][value[i] >> 4]);
  }
}

}  // namespace

void crypto_gcm_ghash_table_init(const aes_block& h, ghash_table& table) {
  secret<aes_block> power{h};
  for (size_t i = 0; i < aes_block_size; ++i) {
    fill_group(table.groups[2 * i + 1], power);
    fill_group(table.groups[2 * i], power);
  }
}

void crypto_gcm_ghash_mult(aes_block& value, const ghash_table& table) {
  uint64_t first = 0;
  uint64_t second = 0;
  for_each_term(value, table, [&](const aes_block& term) {
    first ^= load_le<uint64_t>(&term[0]);
    second ^= load_le<uint64_t>(&term[8]);
  });
  store_le<uint64_t>(&value[0], first);
  store_le<uint64_t>(&value[8], second);
}

void crypto_gcm_ghash_mult_sse2(aes_block& value, const ghash_table& table) {
  __m128i sum = _mm_setzero_si128();
  for_each_term(value, table, [&](const aes_block& term) {
    sum = _mm_xor_si128(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(term.data())));
  });
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value.data()), sum);
}

}  // namespace zarko
