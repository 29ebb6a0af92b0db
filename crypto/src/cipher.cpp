// Cipher objects: their creation, their two key sets, and the blob that carries a set elsewhere.
#include "crypto/src/cipher.h"

#include "crypto/src/gcm.h"
#include "crypto/src/library.h"
#include "crypto/src/salsa.h"
#include "runtime/cpu.h"

namespace zarko {
namespace {

constexpr uint32_t spi_mask = 0x7FFFFFFF;

// A blob is the big-endian SPI, the big-endian salt and the start of the key field, enciphered
// with AES-256 in ECB mode.
constexpr uint32_t blob_key_offset = 8;
constexpr uint32_t max_blob_size = 48;
using sZUVO_CRYPTO_CSPS_BLOB = secret_bytes<max_blob_size>;

struct cipher_sizes {
  uint32_t key;
  uint32_t blob;
};

// By cipher id.
constexpr cipher_sizes sizes[] = {
    {salsa_key_size, 48},
    {aes_128_key_size, 32},
    {aes_256_key_size, 48},
};

// OpenSSL's AES-GCM serves in FIPS mode, and on a processor with AES-NI or SSSE3: there it ciphers
// a packet's payload with AES-NI or with vector code, which looks up no memory by secret bytes. The
// library's own AES-GCM looks up its AES and GHASH tables by secret bytes for every block, so that
// another program on the same processor can learn the key from the cache; it is left to processors
// with neither, and to the self test.
constexpr uint32_t constant_time_aes = ZUVO_CPU_CAPABILITY_AES_NI | ZUVO_CPU_CAPABILITY_SSSE3;

bool takes_openssl(eZUVO_CRYPTO_CIPHER_ID id, eZUVO_CRYPTO_FIPS_STATE fips, uint32_t cpu) {
  return id != ZUVO_CRYPTO_CIPHER_SALSA20_12_256 &&
         (fips == ZUVO_CRYPTO_FIPS_MODE_ENABLED || (cpu & constant_time_aes) != 0);
}

std::unique_ptr<packet_cipher> create_implementation(eZUVO_CRYPTO_CIPHER_ID id, bool openssl) {
  const uint32_t cpu = crypto_library->cpu_capabilities;
  switch (id) {
    case ZUVO_CRYPTO_CIPHER_SALSA20_12_256: return crypto_salsa_12_256_create(cpu);
    case ZUVO_CRYPTO_CIPHER_AES_GCM_128:
      return openssl ? openssl_evp_gcm_128_create() : crypto_gcm_128_create(cpu);
    case ZUVO_CRYPTO_CIPHER_AES_GCM_256:
      return openssl ? openssl_evp_gcm_256_create() : crypto_gcm_256_create(cpu);
  }
  crypto_log(crypto_level::error, ZUVO_ERR_INVALID_PARAM, "crypto_create: Invalid cipher (%d)", id);
  crypto_assert(__func__, __LINE__);
}

std::unique_ptr<packet_cipher> select_implementation(eZUVO_CRYPTO_CIPHER_ID id) {
  std::unique_ptr<packet_cipher> implementation = create_implementation(
      id, takes_openssl(id, crypto_library->fips_state, crypto_library->cpu_capabilities));
  crypto_log(crypto_level::detail, ZUVO_SUCCESS, "crypto_create: select %s cipher implementation",
             implementation->maker());
  return implementation;
}

uint32_t random_word() {
  std::array<uint8_t, sizeof(uint32_t)> bytes;
  zuvo_crypto_rand_bytes(bytes);
  return load_be<uint32_t>(bytes.data());
}

void draw(key_set& set) {
  set.spi = random_word() & spi_mask;
  do {
    set.salt = random_word();
  } while (set.salt == 0);  // it would give every packet the same IV
  zuvo_crypto_rand_bytes(set.key);
}

byte_view key_of(const sZUVO_CRYPTO_CIPHER& cipher, const key_set& set) {
  return byte_view{set.key}.first(sizes[cipher.id].key);
}

void program(sZUVO_CRYPTO_CIPHER& cipher, const key_set& set) {
  cipher.implementation->set_key(key_of(cipher, set));
  cipher.implementation->set_salt(set.salt);
}

}  // namespace

eZUVO_ERR zuvo_crypto_cipher_create(eZUVO_CRYPTO_CIPHER_ID id, sZUVO_CRYPTO_CIPHER*& cipher) {
  CRYPTO_ASSERT(crypto_library->initialized);
  if (id >= std::size(sizes)) return ZUVO_ERR_INVALID_PARAM;
  const eZUVO_CRYPTO_FIPS_STATE fips = crypto_library->fips_state;
  if (fips != ZUVO_CRYPTO_FIPS_MODE_ENABLED && fips != ZUVO_CRYPTO_FIPS_MODE_DISABLED) {
    crypto_log(crypto_level::error, ZUVO_ERR_NOT_READY,
               "Failed to create cipher because FIPS mode is not enabled nor disabled!");
    return ZUVO_ERR_NOT_READY;
  }
  if (id == ZUVO_CRYPTO_CIPHER_SALSA20_12_256 && fips != ZUVO_CRYPTO_FIPS_MODE_DISABLED) {
    return ZUVO_ERR_INVALID_PARAM;
  }

  cipher = &crypto_library->ciphers.emplace_front();
  cipher->id = id;
  cipher->implementation = select_implementation(id);
  draw(cipher->primary);
  draw(cipher->legacy);
  return zuvo_crypto_cipher_csps_use_legacy(*cipher, false);
}

eZUVO_ERR zuvo_crypto_cipher_delete(sZUVO_CRYPTO_CIPHER* cipher) {
  CRYPTO_ASSERT(crypto_library->initialized);
  const size_t deleted = crypto_library->ciphers.remove_if(
      [cipher](const sZUVO_CRYPTO_CIPHER& listed) { return &listed == cipher; });
  CRYPTO_ASSERT(deleted == 1);
  return ZUVO_SUCCESS;
}

uint32_t zuvo_crypto_cipher_spi_get(const sZUVO_CRYPTO_CIPHER& cipher) {
  return cipher.primary.spi;
}

uint32_t zuvo_crypto_cipher_legacy_spi_get(const sZUVO_CRYPTO_CIPHER& cipher) {
  return cipher.legacy.spi;
}

uint32_t zuvo_crypto_cipher_legacy_salt_get(const sZUVO_CRYPTO_CIPHER& cipher) {
  return cipher.legacy.salt;
}

byte_view zuvo_crypto_cipher_legacy_key_get(const sZUVO_CRYPTO_CIPHER& cipher) {
  return key_of(cipher, cipher.legacy);
}

eZUVO_ERR zuvo_crypto_cipher_spi_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi) {
  cipher.primary.spi = spi & spi_mask;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_legacy_spi_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi) {
  cipher.legacy.spi = spi & spi_mask;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_legacy_salt_set(sZUVO_CRYPTO_CIPHER& cipher, uint32_t salt) {
  cipher.legacy.salt = salt;
  cipher.implementation->set_salt(salt);
  if (cipher.use_legacy) cipher.iv.seed(salt);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_legacy_key_set(sZUVO_CRYPTO_CIPHER& cipher, byte_view key) {
  if (key.size() != sizes[cipher.id].key) return ZUVO_ERR_INVALID_PARAM;
  std::memmove(cipher.legacy.key.data(), key.data(), key.size());  // it may be the object's own
  cipher.implementation->set_key(key);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_csps_use_legacy(sZUVO_CRYPTO_CIPHER& cipher, bool legacy) {
  cipher.use_legacy = legacy;
  program(cipher, cipher.live_set());
  cipher.iv.seed(cipher.live_set().salt);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_csps_get(const sZUVO_CRYPTO_CIPHER& cipher, byte_span out,
                                      uint32_t& length) {
  CRYPTO_ASSERT(crypto_library->initialized);
  const uint32_t size = sizes[cipher.id].blob;
  if (out.size() < size) return ZUVO_ERR_INVALID_PARAM;

  byte_writer blob{out};
  blob.u32_be(cipher.primary.spi);
  blob.u32_be(cipher.primary.salt);
  blob.bytes(byte_view{cipher.primary.key}.first(size - blob_key_offset));
  length = size;
  return zuvo_crypto_aes_256_encrypt(crypto_library->wrapping_key, out, length);
}

eZUVO_ERR zuvo_crypto_cipher_csps_set(sZUVO_CRYPTO_CIPHER& cipher, byte_view blob) {
  CRYPTO_ASSERT(crypto_library->initialized);
  if (blob.size() != sizes[cipher.id].blob) return ZUVO_ERR_INVALID_PARAM;

  sZUVO_CRYPTO_CSPS_BLOB copy{};
  const byte_span plain = byte_span{copy}.first(blob.size());
  std::ranges::copy(blob, plain.begin());
  zuvo_crypto_aes_256_decrypt(crypto_library->wrapping_key, plain);

  byte_reader in{plain};
  cipher.primary.spi = in.u32_be();
  cipher.primary.salt = in.u32_be();
  std::ranges::copy(in.rest(), cipher.primary.key.begin());
  program(cipher, cipher.primary);
  if (!cipher.use_legacy) cipher.iv.seed(cipher.primary.salt);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
