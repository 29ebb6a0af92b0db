// What an implementation of a packet cipher offers to the cipher object that owns it.
#pragma once

#include <cstdint>

#include "crypto/src/zuvo_crypto.h"

namespace zarko {

// The header's first half is what AES-GCM authenticates; its second half goes into the nonce.
inline constexpr size_t esp_iv_offset = 8;
inline constexpr size_t esp_iv_size = 8;

// The packet operations are those of zuvo_crypto.h, with the header already written.
class packet_cipher {
 public:
  virtual ~packet_cipher() = default;

  // Whose code it is, as the log names it: "Zarko" for the library's own, or "OpenSSL".
  virtual const char* maker() const = 0;

  // The key is exactly as long as the cipher wants it.
  virtual void set_key(byte_view key) = 0;
  virtual void set_salt(uint32_t salt) = 0;

  virtual eZUVO_ERR encrypt_esp_pkt(byte_span buffer, uint32_t& length) = 0;
  virtual eZUVO_ERR encrypt_esp_pkt_padded(byte_span buffer, uint32_t& length) = 0;
  virtual eZUVO_ERR decrypt_esp_pkt(byte_span buffer, uint32_t& length) = 0;
  virtual eZUVO_ERR authenticate_esp_pkt(byte_view packet) = 0;

 protected:
  // Whether the buffer is aligned and holds `length` bytes and `growth` more.
  static bool holds(byte_view buffer, size_t length, size_t growth = 0) {
    return reinterpret_cast<uintptr_t>(buffer.data()) % sizeof(uint32_t) == 0 &&
           length + growth <= buffer.size();
  }
};

}  // namespace zarko
