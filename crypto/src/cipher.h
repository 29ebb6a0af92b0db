// The inside of a cipher object.
#pragma once

#include <array>
#include <memory>

#include "crypto/src/packet_cipher.h"
#include "crypto/src/secret.h"

namespace zarko {

struct key_set {
  uint32_t spi;
  uint32_t salt;
  std::array<uint8_t, 40> key;  // the key, then random bytes that only fill out a blob
};

// A 60-bit linear-feedback shift register, which gives each packet an IV of its own. It stays at
// zero once it is there, so a sender's salt must not be zero.
class iv_register {
 public:
  void seed(uint32_t salt) { bits_ = (uint64_t{salt} << 32 | salt) & mask; }
  void step() { bits_ = (bits_ << 1 | ((bits_ >> (width - 1) ^ bits_) & 1)) & mask; }

  uint32_t word_a() const { return static_cast<uint32_t>(bits_ >> 32); }
  uint32_t word_b() const { return static_cast<uint32_t>(bits_); }

 private:
  static constexpr int width = 60;
  static constexpr uint64_t mask = (uint64_t{1} << width) - 1;

  uint64_t bits_ = 0;
};

struct sZUVO_CRYPTO_CIPHER {
  const key_set& live_set() const { return use_legacy ? legacy : primary; }

  eZUVO_CRYPTO_CIPHER_ID id;
  std::unique_ptr<packet_cipher> implementation;  // holds the key and salt programmed last
  bool use_legacy = false;
  secret<key_set> legacy{};
  secret<key_set> primary{};
  uint32_t sequence_number = 0;  // of the next packet
  iv_register iv;
};

}  // namespace zarko
