// The library's own AES (FIPS-197), in the classic form with 32-bit lookup tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/src/secret.h"
#include "crypto/src/zuvo_crypto.h"

namespace zarko {

inline constexpr size_t aes_block_size = 16;
using aes_block = std::array<uint8_t, aes_block_size>;

template <size_t KeySize>
class aes_block_cipher {
 public:
  using key_view = std::span<const uint8_t, KeySize>;

  aes_block_cipher() = default;
  explicit aes_block_cipher(key_view key) { set_key(key); }

  void set_key(key_view key) {
    key_setup_enc(key);
    key_setup_dec();
  }

  aes_block encrypt(std::span<const uint8_t, aes_block_size> block) const;
  aes_block decrypt(std::span<const uint8_t, aes_block_size> block) const;

  // Counter mode. Blocks that differ only in their last byte share all of the first round but one
  // look-up, and three of the four look-ups of each column of the second: `counter_start` does that
  // shared part once for the blocks that begin as `block` does, and `apply_counter` enciphers the
  // one of them that ends in `last`, as `encrypt` would, and lays the result over `count` bytes of
  // `data`, at most a block's.
  struct counter_prefix {
    uint32_t first;                  // round 1, column 0, less the last byte's look-up
    std::array<uint32_t, 4> second;  // round 2, less the look-ups of round 1's column 0
  };
  secret<counter_prefix> counter_start(std::span<const uint8_t, aes_block_size> block) const;
  void apply_counter(const counter_prefix& prefix, uint8_t last, uint8_t* data, size_t count) const;

 private:
  static constexpr size_t rounds = KeySize / 4 + 6;
  using schedule = secret<std::array<uint32_t, 4 * (rounds + 1)>>;

  void key_setup_enc(key_view key);
  void key_setup_dec();

  schedule encryption_{};
  schedule decryption_{};
};

using crypto_aes_128 = aes_block_cipher<aes_128_key_size>;
using crypto_aes_256 = aes_block_cipher<aes_256_key_size>;

// One block, with a key that does not outlive the call.
inline aes_block crypto_aes_256_no_ctx_encrypt(const aes_block& block, aes_256_key key) {
  return crypto_aes_256{key}.encrypt(block);
}

inline aes_block crypto_aes_256_no_ctx_decrypt(const aes_block& block, aes_256_key key) {
  return crypto_aes_256{key}.decrypt(block);
}

}  // namespace zarko
