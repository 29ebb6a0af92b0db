// GHASH's multiplication by the hash key H, from an 8 kB table of products that is built once for
// each key. A product is then 32 look-ups, with no shift and no reduction. The plain and SSE2
// functions are twins.
#pragma once

#include <array>

#include "crypto/src/aes.h"

namespace zarko {

// Entry v of group 2i is H times the block that is zero but for v in the low nibble of byte i;
// group 2i + 1 is the same for the high nibble.
struct alignas(16) ghash_table {
  std::array<std::array<aes_block, 16>, 2 * aes_block_size> groups;
};

void crypto_gcm_ghash_table_init(const aes_block& h, ghash_table& table);

// Replace the value by its product with H.
void crypto_gcm_ghash_mult(aes_block& value, const ghash_table& table);
void crypto_gcm_ghash_mult_sse2(aes_block& value, const ghash_table& table);

// The same over `count` whole blocks of data, one after the other: hash = (hash + block) times H.
void crypto_gcm_ghash_blocks(aes_block& hash, const uint8_t* data, size_t count,
                             const ghash_table& table);
void crypto_gcm_ghash_blocks_sse2(aes_block& hash, const uint8_t* data, size_t count,
                                  const ghash_table& table);

}  // namespace zarko
