// Starting the crypto components as the system manager does, and packets to try them on.
#pragma once

#include "crypto/interface/crypto_interface.h"
#include "runtime/cpu.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "testbed/session/config.h"
#include "testbed/session/support.h"

namespace zarko::test {

// One capability word for each path through the ciphers.
inline constexpr uint32_t plain_cpu = 0;
inline constexpr uint32_t sse2_cpu = ZUVO_CPU_CAPABILITY_SSE2;
inline constexpr uint32_t ssse3_cpu =
    ZUVO_CPU_CAPABILITY_SSE2 | ZUVO_CPU_CAPABILITY_SSE3 | ZUVO_CPU_CAPABILITY_SSSE3;
inline constexpr uint32_t aes_ni_cpu = ZUVO_CPU_CAPABILITY_SSE2 | ZUVO_CPU_CAPABILITY_AES_NI;
inline constexpr uint32_t avx2_cpu = ZUVO_CPU_CAPABILITY_SSE2 | ZUVO_CPU_CAPABILITY_AVX2;

// The AVX2 paths are tried where the processor has them.
inline bool has_avx2() { return __builtin_cpu_supports("avx2") != 0; }

inline std::vector<uint32_t> every_cpu() {
  std::vector<uint32_t> words{plain_cpu, sse2_cpu, ssse3_cpu, aes_ni_cpu};
  if (has_avx2()) words.push_back(avx2_cpu);
  return words;
}

inline void init_library(uint32_t cpu) {
  ASSERT_OK(zuvo_crypto_init_fn(cpu, zuvo_assert, assert_code_component, crypto_log_to_event_log,
                                ZUVO_EVENT_CAT_CRYPTO));
}

// FIPS mode is left unset.
inline void start_crypto(uint32_t cpu = aes_ni_cpu) {
  start_log();
  ASSERT_OK(zuvo_crypto_interface_init(false));
  init_library(cpu);
}

inline void start_certificates(role as) {
  start_runtime(as);
  start_env();
  start_crypto();
}

inline sZUVO_CRYPTO_CIPHER& new_cipher(eZUVO_CRYPTO_CIPHER_ID id) {
  sZUVO_CRYPTO_CIPHER* cipher = nullptr;
  if (zuvo_crypto_cipher_create_fn(id, cipher) != ZUVO_SUCCESS)
    throw std::runtime_error("no cipher");
  return *cipher;
}

inline bytes joined(bytes first, byte_view second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Empty if it is refused.
inline bytes protect(sZUVO_CRYPTO_CIPHER& cipher, byte_view payload) {
  bytes packet = joined(bytes(esp_header_size), payload);
  uint32_t length = packet.size();
  packet.resize(length + esp_gcm_tag_size);
  const eZUVO_ERR status = zuvo_crypto_esp_packet_encrypt_fn(cipher, packet, length);
  packet.resize(status == ZUVO_SUCCESS ? length : 0);
  return packet;
}

// Checking and opening must come to the same verdict.
inline std::optional<bytes> opened(sZUVO_CRYPTO_CIPHER& cipher, bytes packet) {
  const eZUVO_ERR checked = zuvo_crypto_esp_packet_authenticate_fn(cipher, packet);
  uint32_t length = packet.size();
  EXPECT_EQ(zuvo_crypto_esp_packet_decrypt_fn(cipher, packet, length), checked);
  if (checked != ZUVO_SUCCESS) return std::nullopt;
  packet.resize(length);
  return packet;
}

}  // namespace zarko::test
