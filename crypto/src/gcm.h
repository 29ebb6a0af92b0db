// AES-GCM (NIST SP 800-38D, 96-bit IV, 128-bit tag) as a packet cipher.
//
// The packet format is written once, over two implementations of the mode that give identical
// packets: the library's own, for processors with neither AES-NI nor SSSE3 and for the self test,
// and OpenSSL's.
#pragma once

#include <array>
#include <memory>

#include "crypto/src/packet_cipher.h"

namespace zarko {

using gcm_nonce = std::array<uint8_t, 12>;

class gcm_cipher : public packet_cipher {
 public:
  void set_salt(uint32_t salt) final { salt_ = salt; }

  eZUVO_ERR encrypt_esp_pkt(byte_span buffer, uint32_t& length) final;
  eZUVO_ERR encrypt_esp_pkt_padded(byte_span buffer, uint32_t& length) final;
  eZUVO_ERR decrypt_esp_pkt(byte_span buffer, uint32_t& length) final;
  eZUVO_ERR authenticate_esp_pkt(byte_view packet) final;

  // The mode itself, in place. The tag is esp_gcm_tag_size bytes and is compared in constant time.
  virtual void seal(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_span tag) = 0;
  virtual bool open(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_view tag) = 0;
  virtual bool verify(const gcm_nonce& nonce, byte_view aad, byte_view data, byte_view tag) = 0;

 private:
  static eZUVO_ERR check_protected(byte_view buffer, size_t length);
  gcm_nonce nonce_of(byte_view packet) const;

  uint32_t salt_ = 0;
};

// capabilities is the CPU capability word.
std::unique_ptr<gcm_cipher> crypto_gcm_128_create(uint32_t capabilities);
std::unique_ptr<gcm_cipher> crypto_gcm_256_create(uint32_t capabilities);

std::unique_ptr<gcm_cipher> openssl_evp_gcm_128_create();
std::unique_ptr<gcm_cipher> openssl_evp_gcm_256_create();

}  // namespace zarko
