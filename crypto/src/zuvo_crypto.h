// The cipher library, which protects the media packets of a session.
//
// The rest of the system calls it through the _fn wrappers of crypto/interface/crypto_interface.h.
// It knows nothing of that system but what zuvo_crypto_init hands it.
//
// There are no locks. Initialisation, exit, creation and deletion run on one thread at a time, and
// so do the operations of any one cipher object: a session sends with one and receives with
// another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// The library's own numbering; the datapath and the negotiation each have another.
enum eZUVO_CRYPTO_CIPHER_ID : uint32_t {
  ZUVO_CRYPTO_CIPHER_SALSA20_12_256 = 0,
  ZUVO_CRYPTO_CIPHER_AES_GCM_128 = 1,
  ZUVO_CRYPTO_CIPHER_AES_GCM_256 = 2,
};

enum eZUVO_CRYPTO_FIPS_STATE : uint32_t {
  ZUVO_CRYPTO_FIPS_MODE_UNSET = 0,     // no cipher can be created yet
  ZUVO_CRYPTO_FIPS_MODE_ENABLED = 1,   // AES-GCM only, through OpenSSL
  ZUVO_CRYPTO_FIPS_MODE_DISABLED = 2,  // all three ciphers
  ZUVO_CRYPTO_FIPS_MODE_FAILED = 3,    // a self test or OpenSSL's switch failed
};

inline constexpr uint32_t ZUVO_CRYPTO_CAP_AES_256_GCM = 0x1;

inline constexpr uint32_t aes_128_key_size = 16;
inline constexpr uint32_t aes_256_key_size = 32;
inline constexpr uint32_t salsa_key_size = 32;
using aes_128_key = std::span<const uint8_t, aes_128_key_size>;
using aes_256_key = std::span<const uint8_t, aes_256_key_size>;

// ---- The library

// Called for what must not happen; it is not expected to return.
using crypto_assert_cback = void (*)(uint32_t code, const char* function, int line);

// The message is finished text, never a format. The level is 1 (error) or 3 (detail).
using crypto_log_cback = void (*)(uint32_t context, uint32_t level, int32_t status,
                                  const char* message);

// capabilities is the CPU capability word. The log callback may be null.
eZUVO_ERR zuvo_crypto_init(uint32_t capabilities, crypto_assert_cback assert_cback,
                           uint32_t assert_code, crypto_log_cback log_cback, uint32_t log_context);

// Deletes every cipher object that is left.
eZUVO_ERR zuvo_crypto_exit();

std::string zuvo_crypto_get_build_id();
std::string zuvo_crypto_get_build_date();
uint32_t zuvo_crypto_get_capabilities();

eZUVO_ERR zuvo_crypto_rand_bytes(byte_span out);

// Once for each initialisation, before the first cipher is created; again only after a failure.
eZUVO_ERR zuvo_crypto_fips_mode_set(bool enable);
eZUVO_ERR zuvo_crypto_self_test();
eZUVO_CRYPTO_FIPS_STATE zuvo_crypto_fips_mode_get();

// ---- Cipher objects
//
// An object has two key sets (SPI, salt, key), both random at first, of which one is live. The
// legacy set can be read and written field by field; the primary salt and key only as a blob.

struct sZUVO_CRYPTO_CIPHER;

// The library owns the object until it is deleted.
eZUVO_ERR zuvo_crypto_cipher_create(eZUVO_CRYPTO_CIPHER_ID id, sZUVO_CRYPTO_CIPHER*& cipher);
eZUVO_ERR zuvo_crypto_cipher_delete(sZUVO_CRYPTO_CIPHER* cipher);

uint32_t zuvo_crypto_cipher_spi_get(const sZUVO_CRYPTO_CIPHER& cipher);
uint32_t zuvo_crypto_cipher_legacy_spi_get(const sZUVO_CRYPTO_CIPHER& cipher);
uint32_t zuvo_crypto_cipher_legacy_salt_get(const sZUVO_CRYPTO_CIPHER& cipher);

// The 16 or 32 bytes of the key, inside the object.
byte_view zuvo_crypto_cipher_legacy_key_get(const sZUVO_CRYPTO_CIPHER& cipher);

// An SPI loses its top bit.
eZUVO_ERR zuvo_crypto_cipher_spi_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi);
eZUVO_ERR zuvo_crypto_cipher_legacy_spi_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi);

// These two take effect at once, whichever set is live.
eZUVO_ERR zuvo_crypto_cipher_legacy_salt_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t salt);
eZUVO_ERR zuvo_crypto_cipher_legacy_key_set(sZUVO_CRYPTO_CIPHER& cipher, byte_view key);

// Makes one set live. The sequence number runs on.
eZUVO_ERR zuvo_crypto_cipher_csps_use_legacy(sZUVO_CRYPTO_CIPHER& cipher, bool legacy);

// The primary set, enciphered under the wrapping key: 32 bytes for AES-GCM-128, else 48.
eZUVO_ERR zuvo_crypto_cipher_csps_get(const sZUVO_CRYPTO_CIPHER& cipher, byte_span out,
                                      uint32_t& length);
eZUVO_ERR zuvo_crypto_cipher_csps_set(sZUVO_CRYPTO_CIPHER& cipher, byte_view blob);

// Ends that exchange blobs must hold the same wrapping key. Until one is set it is random.
eZUVO_ERR zuvo_crypto_wrapping_key_set(aes_256_key key);

// ---- Packets
//
//   AES-GCM      header | ciphertext of the payload, whole 16-byte blocks | 16-byte tag
//   Salsa20/12   header | ciphertext of the payload and of a 4-byte marker
//
// A packet is the first `length` bytes of a buffer that is aligned to 4. A length or an alignment
// that the cipher cannot take gives ZUVO_ERR_INVALID_PARAM; a packet that is too short for its
// trailer, or whose trailer is wrong, gives ZUVO_ERR_FAILURE.

// Big-endian on the wire.
struct sZUVO_CRYPTO_ESP_HDR {
  uint32_t spi;
  uint32_t sequence_number;
  uint32_t iv_a;  // 28 bits
  uint32_t iv_b;
};

inline constexpr uint32_t esp_header_size = 16;
inline constexpr uint32_t esp_gcm_tag_size = 16;
inline constexpr uint32_t esp_salsa_trailer_size = 4;

// In: room for the header, then the payload. Out: the protected packet, longer by its trailer, for
// which the buffer must have room. Even a refused packet uses up a sequence number.
eZUVO_ERR zuvo_crypto_esp_packet_encrypt(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                         uint32_t& length);

// In: the protected packet. Out: the payload, from the buffer's first byte. After a failure the
// buffer holds nothing of use. Replays are for the caller to detect.
eZUVO_ERR zuvo_crypto_esp_packet_decrypt(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                         uint32_t& length);

// Whether the packet would open.
eZUVO_ERR zuvo_crypto_esp_packet_authenticate(sZUVO_CRYPTO_CIPHER& cipher, byte_view packet);

// The newest object whose live SPI is the packet's; else null and ZUVO_ERR_NOT_FOUND.
eZUVO_ERR zuvo_crypto_esp_packet_handle_get(byte_view packet, sZUVO_CRYPTO_CIPHER*& cipher);

// For algorithm tests: the caller has written the header, and AES-GCM takes whole 4-byte words.
eZUVO_ERR zuvo_crypto_esp_pkt_encrypt_algo_test(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                                uint32_t& length);

// ---- AES in ECB mode, in place

// The length is rounded up to whole blocks: with the bytes that are there for AES-256, with zeros
// for AES-128.
eZUVO_ERR zuvo_crypto_aes_256_encrypt(aes_256_key key, byte_span buffer, uint32_t& length);
eZUVO_ERR zuvo_crypto_aes_128_encrypt(aes_128_key key, byte_span buffer, uint32_t& length);

// Whole blocks only.
eZUVO_ERR zuvo_crypto_aes_256_decrypt(aes_256_key key, byte_span data);
eZUVO_ERR zuvo_crypto_aes_128_decrypt(aes_128_key key, byte_span data);

}  // namespace zarko
