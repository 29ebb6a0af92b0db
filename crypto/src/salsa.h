// Salsa20/12 with a 256-bit key, as in the eSTREAM portfolio, and the packet cipher made of it.
//
// The packet has no tag. A marker that is enciphered after the payload shows that the key and the
// IV were right; it does not show that the payload is unchanged.
#pragma once

#include <array>
#include <memory>

#include "crypto/src/packet_cipher.h"

namespace zarko {

inline constexpr std::array<uint8_t, esp_salsa_trailer_size> salsa_trailer_marker{'Z', 'R', 'K',
                                                                                  'O'};

// The input block, of little-endian words:
//
//   constant  key       key       key
//   key       constant  nonce     nonce
//   counter   counter   constant  key
//   key       key       key       constant
using salsa_state = std::array<uint32_t, 16>;

void salsa_set_key(salsa_state& state, std::span<const uint8_t, salsa_key_size> key);
void salsa_set_position(salsa_state& state, std::span<const uint8_t, esp_iv_size> nonce,
                        uint64_t counter);

// XOR the keystream over the input, and leave the counter after the last block used. The output may
// be the input or begin before it. The three give the same bytes: the plain code, SSE2 with four
// blocks at a time, AVX2 with eight (only where the capability word has AVX2).
void crypto_salsa_12_256_process(salsa_state& state, byte_view in, uint8_t* out);
void crypto_salsa_12_256_process_sse2(salsa_state& state, byte_view in, uint8_t* out);
void crypto_salsa_12_256_process_avx2(salsa_state& state, byte_view in, uint8_t* out);

// capabilities is the CPU capability word.
std::unique_ptr<packet_cipher> crypto_salsa_12_256_create(uint32_t capabilities);

}  // namespace zarko
