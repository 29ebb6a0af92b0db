// FIPS mode and the known-answer tests. Called during start-up, on one thread.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "crypto/src/aes.h"
#include "crypto/src/gcm.h"
#include "crypto/src/library.h"

namespace zarko {
namespace {

// ---- Known answers

// The counting bytes first, first + step, and so on.
template <size_t Size>
constexpr std::array<uint8_t, Size> counting(uint8_t first, uint8_t step = 1) {
  std::array<uint8_t, Size> bytes{};
  // The cast keeps the low byte, so a long run would wrap past 0xFF. With first 0x00 and step 0x11
  // the sixteen bytes are 0x00, 0x11, 0x22 and so on, and the last is 15 * 0x11 = 0xFF.
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(first + i * step);
  return bytes;
}

constexpr auto gcm_test_key = counting<aes_128_key_size>(0x00);
constexpr uint32_t gcm_test_salt = 0xCAFEBABE;
// The bytes 0x40 to 0x7F form a whole packet: 8 bytes of additional data, 8 of IV and 48 of
// plaintext. The answer therefore starts with 0x40 to 0x4F unchanged and has 64 + 16 = 80 bytes.
constexpr auto gcm_test_packet = counting<64>(0x40);

// Computed with Nettle.
constexpr std::array<uint8_t, gcm_test_packet.size() + esp_gcm_tag_size> gcm_test_answer{
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f,
    0x35, 0x30, 0xab, 0x2f, 0xaf, 0x63, 0xf0, 0x3d, 0x6f, 0x28, 0x93, 0xfc, 0x97, 0x9e, 0x1b, 0x60,
    0xb5, 0x7c, 0x44, 0x38, 0xc1, 0xbb, 0x3a, 0x0d, 0x5c, 0x1d, 0xb2, 0x9d, 0xe7, 0xc2, 0x1c, 0x01,
    0x66, 0x2d, 0x89, 0xf0, 0xac, 0x0a, 0x89, 0xdb, 0xec, 0xc5, 0x6e, 0x91, 0x6f, 0xdd, 0x20, 0x37,
    0x00, 0x79, 0x03, 0xf4, 0x06, 0x41, 0x79, 0x8b, 0x76, 0x9a, 0x56, 0xdc, 0xc1, 0x1c, 0xbc, 0x15,
};

// FIPS-197, appendix C.3.
constexpr auto ecb_test_key = counting<aes_256_key_size>(0x00);
constexpr aes_block ecb_test_block = counting<aes_block_size>(0x00, 0x11);
constexpr aes_block ecb_test_answer{0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                    0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

eZUVO_ERR verdict(bool passed) { return passed ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE; }

// Works through the packet_cipher interface alone, so the same vector checks both implementations,
// together with the packet format they share.
eZUVO_ERR gcm_self_test(packet_cipher& gcm) {
  gcm.set_salt(gcm_test_salt);
  gcm.set_key(gcm_test_key);
  // holds() refuses a buffer that is not on a 4-byte boundary, and encryption needs room for the
  // tag behind the packet, hence the alignment and the size of the answer.
  alignas(uint32_t) std::array<uint8_t, gcm_test_answer.size()> buffer{};
  std::ranges::copy(gcm_test_packet, buffer.begin());
  uint32_t length = gcm_test_packet.size();
  // Captures length by reference, so each call compares what the last operation left: 80 bytes
  // after encryption, 48 after decryption.
  const auto holds = [&](byte_view expected) {
    return std::ranges::equal(byte_view{buffer}.first(length), expected);
  };
  // The order matters, because decryption takes the encrypted buffer as its input and puts the
  // plaintext at the front, without the header. The last comparison therefore skips the header of
  // the original packet.
  return verdict(gcm.encrypt_esp_pkt(buffer, length) == ZUVO_SUCCESS && holds(gcm_test_answer) &&
                 gcm.decrypt_esp_pkt(buffer, length) == ZUVO_SUCCESS &&
                 holds(byte_view{gcm_test_packet}.subspan(esp_header_size)));
}

// The capability word selects the GHASH routine, so the test covers the one that this processor
// will use and not its twin.
eZUVO_ERR crypto_gcm_128_self_test() {
  return gcm_self_test(*crypto_gcm_128_create(crypto_library->cpu_capabilities));
}

eZUVO_ERR openssl_evp_gcm_self_test() { return gcm_self_test(*openssl_evp_gcm_128_create()); }

eZUVO_ERR crypto_aes_256_ecb_self_test() {
  return verdict(crypto_aes_256_no_ctx_encrypt(ecb_test_block, ecb_test_key) == ecb_test_answer &&
                 crypto_aes_256_no_ctx_decrypt(ecb_test_answer, ecb_test_key) == ecb_test_block);
}

// ---- OpenSSL's switch
//
// In OpenSSL 3 FIPS mode is the fips provider together with a default property that asks for it.
// The property alone is accepted too, and then no algorithm can be found.

constexpr const char* fips_provider = "fips";

bool FIPS_mode() {
  return EVP_default_properties_is_fips_enabled(nullptr) == 1 &&
         OSSL_PROVIDER_available(nullptr, fips_provider) == 1;
}

// The provider stays loaded for the life of the process. The default provider stays too: it has the
// decoders for keys and certificates, and all the algorithms if this fails.
bool FIPS_mode_set() {
  // OpenSSL loads its default provider by itself only as a fallback, and loading another provider
  // normally turns that off. The value 1 keeps the fallback in place.
  constexpr int retain_fallbacks = 1;
  // The provider must load before the property is set. If it does not, the property stays as it
  // was and algorithms can still be found.
  return OSSL_PROVIDER_try_load(nullptr, fips_provider, retain_fallbacks) != nullptr &&
         EVP_default_properties_enable_fips(nullptr, 1) == 1;
}

// FAILED is not a final state: zuvo_crypto_fips_mode_set refuses only ENABLED and DISABLED, so the
// caller may try again.
eZUVO_ERR fail(const char* message) {
  crypto_log(crypto_level::error, ZUVO_ERR_FAILURE, "%s", message);
  crypto_library->fips_state = ZUVO_CRYPTO_FIPS_MODE_FAILED;
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR enable_fips_mode() {
  // Tested before the switch, so a failure here leaves OpenSSL's own mode untouched.
  if (openssl_evp_gcm_self_test() != ZUVO_SUCCESS) {
    return fail("Failed to enable the FIPS mode: GCM-128/AES-256 self-test failed!");
  }
  // The flag outlives zuvo_crypto_exit and the next zuvo_crypto_init, which resets only
  // fips_state. A second life of the library thus repeats the self-test but not the process-wide
  // switch.
  if (!crypto_library->fips_switch_thrown) {
    // A mode that was already on before this call is only logged, with a success status, and
    // counts as switched.
    if (FIPS_mode()) {
      crypto_log(crypto_level::error, ZUVO_SUCCESS, "FIPS mode already enabled");
    } else if (!FIPS_mode_set()) {
      return fail("Failed to enable the FIPS mode: OpenSSL FIPS_mode_set() failed!");
    }
    // Reached only on success. After a failed switch the flag stays false, and the next attempt
    // tries OpenSSL again.
    crypto_library->fips_switch_thrown = true;
  }
  crypto_library->fips_state = ZUVO_CRYPTO_FIPS_MODE_ENABLED;
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_crypto_fips_mode_set(bool enable) {
  CRYPTO_ASSERT(crypto_library->initialized);
  const eZUVO_CRYPTO_FIPS_STATE state = crypto_library->fips_state;
  // Either choice holds until the library is initialized again. UNSET and FAILED let the call go
  // on.
  if (state == ZUVO_CRYPTO_FIPS_MODE_ENABLED || state == ZUVO_CRYPTO_FIPS_MODE_DISABLED) {
    crypto_log(crypto_level::error, ZUVO_ERR_NOT_READY,
               "Failed to set the FIPS mode: FIPS mode can only be set (enabled/disabled) once!");
    return ZUVO_ERR_NOT_READY;
  }
  if (enable) return enable_fips_mode();
  crypto_library->fips_state = ZUVO_CRYPTO_FIPS_MODE_DISABLED;
  return ZUVO_SUCCESS;
}

eZUVO_CRYPTO_FIPS_STATE zuvo_crypto_fips_mode_get() {
  CRYPTO_ASSERT(crypto_library->initialized);
  return crypto_library->fips_state;
}

// Success leaves the FIPS state as it was, while any failure overwrites it with FAILED through
// fail(), whatever it was before.
eZUVO_ERR zuvo_crypto_self_test() {
  CRYPTO_ASSERT(crypto_library->initialized);
  if (crypto_gcm_128_self_test() != ZUVO_SUCCESS ||
      crypto_aes_256_ecb_self_test() != ZUVO_SUCCESS) {
    return fail("AES-GCM-128 or AES-ECB-256 self-test failed)!");
  }
  if (openssl_evp_gcm_self_test() != ZUVO_SUCCESS) {
    return fail("AES-GCM-128 via OpenSSL EVP self-test failed)!");
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
