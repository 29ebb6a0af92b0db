// The packet protection of the media transport, against the bare library loops beneath it: one
// packet of 1,100 payload bytes protected and opened again, over and over.
//
// Both sides cipher the same 1,104 bytes. For AES-GCM the datapath pads the payload to whole blocks
// (its pad, pad length and next-header bytes); Salsa20/12 adds its 4-byte marker. Ours also copies
// the payload into the packet, as the datapath does.

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "bench/figures.h"
#include "crypto/interface/crypto_interface.h"
#include "runtime/cpu.h"
#include "runtime/fatal.h"

namespace zarko::bench {
namespace {

constexpr size_t payload_size = 1100;
constexpr size_t gcm_trailer_size = 2;  // pad length, next header
constexpr size_t gcm_block = 16;
constexpr size_t ciphered_size = 1104;
static_assert((payload_size + gcm_trailer_size + gcm_block - 1) / gcm_block * gcm_block ==
              ciphered_size);
static_assert(payload_size + esp_salsa_trailer_size == ciphered_size);

constexpr size_t gcm_aad_size = 8;
constexpr size_t gcm_iv_size = 12;

using payload = std::array<uint8_t, payload_size>;

const payload& some_payload() {
  static const payload bytes = [] {
    payload filled;
    std::iota(filled.begin(), filled.end(), uint8_t{7});
    return filled;
  }();
  return bytes;
}

// ---- Ours

void start_cipher_library() {
  static const bool started = [] {
    zuvo_cpu_capabilities_detect();
    return zuvo_crypto_interface_init(false) == ZUVO_SUCCESS &&
           zuvo_crypto_init_fn(cpu_capabilities, zuvo_assert, assert_code_component, nullptr, 0) ==
               ZUVO_SUCCESS &&
           zuvo_crypto_fips_mode_set_fn(false) == ZUVO_SUCCESS;
  }();
  if (!started) throw std::runtime_error{"the cipher library did not start"};
}

// A sender and a receiver that share a key, as a session programs them.
struct cipher_pair {
  explicit cipher_pair(eZUVO_CRYPTO_CIPHER_ID id) {
    start_cipher_library();
    for (sZUVO_CRYPTO_CIPHER** end : {&sender, &receiver}) {
      if (zuvo_crypto_cipher_create_fn(id, *end) != ZUVO_SUCCESS) {
        throw std::runtime_error{"no cipher"};
      }
    }
    std::array<uint8_t, aes_256_key_size> key;
    std::iota(key.begin(), key.end(), uint8_t{1});
    for (sZUVO_CRYPTO_CIPHER* end : {sender, receiver}) {
      zuvo_crypto_cipher_legacy_spi_set_fn(*end, 0x0A0B0C0D);
      zuvo_crypto_cipher_legacy_salt_set_fn(*end, 0x12345678);
      zuvo_crypto_cipher_legacy_key_set_fn(*end, key);
      zuvo_crypto_cipher_csps_use_legacy_fn(*end, true);
    }
  }
  ~cipher_pair() {
    zuvo_crypto_cipher_delete_fn(sender);
    zuvo_crypto_cipher_delete_fn(receiver);
  }

  sZUVO_CRYPTO_CIPHER* sender = nullptr;
  sZUVO_CRYPTO_CIPHER* receiver = nullptr;
};

void protect_and_open(benchmark::State& state, eZUVO_CRYPTO_CIPHER_ID id) {
  const cipher_pair ciphers{id};
  const bool gcm = id != ZUVO_CRYPTO_CIPHER_SALSA20_12_256;
  const payload& plain = some_payload();
  alignas(16) std::array<uint8_t, esp_header_size + ciphered_size + esp_gcm_tag_size> packet{};
  bool good = true;
  for (auto _ : state) {
    std::ranges::copy(plain, packet.begin() + esp_header_size);
    uint32_t length = esp_header_size + payload_size;
    if (gcm) {
      const size_t pad = ciphered_size - payload_size - gcm_trailer_size;
      std::fill_n(packet.begin() + length, pad, 0);
      length += pad;
      packet[length++] = static_cast<uint8_t>(pad);
      packet[length++] = 0;
    }
    good &= zuvo_crypto_esp_packet_encrypt_fn(*ciphers.sender, packet, length) == ZUVO_SUCCESS;
    benchmark::DoNotOptimize(packet.data());
    good &= zuvo_crypto_esp_packet_decrypt_fn(*ciphers.receiver, packet, length) == ZUVO_SUCCESS;
    good &= length == (gcm ? ciphered_size : payload_size);
  }
  if (!good || !std::equal(plain.begin(), plain.end(), packet.begin())) {
    state.SkipWithError("a packet did not open to what was protected");
  }
}

void gcm_256_packets(benchmark::State& state) {
  protect_and_open(state, ZUVO_CRYPTO_CIPHER_AES_GCM_256);
}
BENCHMARK(gcm_256_packets);

void salsa_packets(benchmark::State& state) {
  protect_and_open(state, ZUVO_CRYPTO_CIPHER_SALSA20_12_256);
}
BENCHMARK(salsa_packets);

// ---- The bare libraries

using context_ptr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void evp_gcm_256(benchmark::State& state) {
  const context_ptr sealing{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  const context_ptr opening{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  std::array<uint8_t, 32> key;
  std::iota(key.begin(), key.end(), uint8_t{1});
  EVP_EncryptInit_ex(sealing.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(opening.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);

  std::array<uint8_t, gcm_iv_size> iv{};
  std::array<uint8_t, gcm_aad_size> aad{};
  std::array<uint8_t, ciphered_size> data;
  std::ranges::copy(some_payload(), data.begin());
  std::array<uint8_t, esp_gcm_tag_size> tag;
  constexpr int size = ciphered_size;
  int produced = 0;
  bool good = true;
  for (auto _ : state) {
    ++iv.back();
    EVP_EncryptInit_ex(sealing.get(), nullptr, nullptr, nullptr, iv.data());
    EVP_EncryptUpdate(sealing.get(), nullptr, &produced, aad.data(), aad.size());
    EVP_EncryptUpdate(sealing.get(), data.data(), &produced, data.data(), size);
    EVP_EncryptFinal_ex(sealing.get(), tag.data(), &produced);
    EVP_CIPHER_CTX_ctrl(sealing.get(), EVP_CTRL_GCM_GET_TAG, tag.size(), tag.data());
    benchmark::DoNotOptimize(data.data());

    EVP_DecryptInit_ex(opening.get(), nullptr, nullptr, nullptr, iv.data());
    EVP_DecryptUpdate(opening.get(), nullptr, &produced, aad.data(), aad.size());
    EVP_DecryptUpdate(opening.get(), data.data(), &produced, data.data(), size);
    EVP_CIPHER_CTX_ctrl(opening.get(), EVP_CTRL_GCM_SET_TAG, tag.size(), tag.data());
    good &= EVP_DecryptFinal_ex(opening.get(), tag.data(), &produced) == 1;
  }
  if (!good || !std::ranges::equal(some_payload(), std::span{data}.first(payload_size))) {
    state.SkipWithError("OpenSSL did not open what it sealed");
  }
}
BENCHMARK(evp_gcm_256);

void sodium_salsa2012(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
  std::array<uint8_t, crypto_stream_salsa2012_KEYBYTES> key;
  std::iota(key.begin(), key.end(), uint8_t{1});
  std::array<uint8_t, crypto_stream_salsa2012_NONCEBYTES> nonce{};
  std::array<uint8_t, ciphered_size> data;
  std::ranges::copy(some_payload(), data.begin());
  for (auto _ : state) {
    ++nonce.back();
    crypto_stream_salsa2012_xor(data.data(), data.data(), data.size(), nonce.data(), key.data());
    benchmark::DoNotOptimize(data.data());
    crypto_stream_salsa2012_xor(data.data(), data.data(), data.size(), nonce.data(), key.data());
  }
  if (!std::ranges::equal(some_payload(), std::span{data}.first(payload_size))) {
    state.SkipWithError("libsodium did not give back what it enciphered");
  }
}
BENCHMARK(sodium_salsa2012);

const add_figure gcm_vs_openssl{{
    .name = "gcm_vs_openssl",
    .meaning = "speed of protecting and opening AES-256-GCM packets, over bare OpenSSL EVP",
    .goal = at_least(0.8),
    .value = [](const results& of) { return of.cpu("evp_gcm_256") / of.cpu("gcm_256_packets"); },
}};

const add_figure salsa_vs_sodium{{
    .name = "salsa_vs_sodium",
    .meaning = "speed of protecting and opening Salsa20/12 packets, over bare libsodium",
    .goal = at_least(0.8),
    .value = [](const results& of) { return of.cpu("sodium_salsa2012") / of.cpu("salsa_packets"); },
}};

}  // namespace
}  // namespace zarko::bench
