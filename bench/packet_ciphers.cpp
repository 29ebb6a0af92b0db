// The packet protection of the media transport, against the bare library loops beneath it: one
// packet of 1,100 payload bytes protected and opened again, over and over.
//
// Both sides cipher the same 1,104 bytes. For AES-GCM the datapath pads the payload to whole blocks
// (its pad, pad length and next-header bytes); Salsa20/12 adds its 4-byte marker. Ours also copies
// the payload into the packet, as the datapath does.
//
// Each cipher has two references. AES-GCM: on a processor with AES-NI or SSSE3 the library hands
// its packets to OpenSSL, so `gcm_vs_openssl` weighs our framing; `own_gcm_vs_openssl` weighs the
// library's own AES-GCM, which it takes on a processor with neither, against OpenSSL kept from
// AES-NI and PCLMULQDQ.
// Salsa20/12: libsodium's Salsa20/12 has only plain code, and its 20-round Salsa20 is vectorised,
// so `salsa_vs_sodium_simd` sets our 12 rounds against its 20 rounds of SIMD code.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>

#include "bench/figures.h"
#include "crypto/interface/crypto_interface.h"
#include "runtime/cpu.h"
#include "runtime/fatal.h"
#include "testbed/session/process.h"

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

uint32_t machine_capabilities() {
  static const uint32_t word = [] {
    zuvo_cpu_capabilities_detect();
    return cpu_capabilities;
  }();
  return word;
}

// The word of this processor with AES-NI and SSSE3 taken out, as on a processor that lacks both.
uint32_t capabilities_for_own_gcm() {
  return machine_capabilities() & ~uint32_t{ZUVO_CPU_CAPABILITY_AES_NI | ZUVO_CPU_CAPABILITY_SSSE3};
}

// What the library says it chose for the last cipher it made: "Zarko" or "OpenSSL".
std::string chosen_implementation;

void note_choice(uint32_t, uint32_t, int32_t, const char* message) {
  constexpr std::string_view prefix = "crypto_create: select ";
  const std::string_view text = message;
  if (text.starts_with(prefix)) {
    chosen_implementation =
        text.substr(prefix.size(), text.find(' ', prefix.size()) - prefix.size());
  }
}

// The library as it starts on a processor with these capabilities; it is started again when a
// benchmark wants other ones.
void start_cipher_library(uint32_t capabilities) {
  static std::optional<uint32_t> started_with;
  if (started_with == capabilities) return;
  if (started_with) zuvo_crypto_exit_fn();
  static const bool table = zuvo_crypto_interface_init(false) == ZUVO_SUCCESS;
  const bool started = table &&
                       zuvo_crypto_init_fn(capabilities, zuvo_assert, assert_code_component,
                                           note_choice, 0) == ZUVO_SUCCESS &&
                       zuvo_crypto_fips_mode_set_fn(false) == ZUVO_SUCCESS;
  if (!started) throw std::runtime_error{"the cipher library did not start"};
  started_with = capabilities;
}

// A sender and a receiver that share a key, as a session programs them.
struct cipher_pair {
  cipher_pair(eZUVO_CRYPTO_CIPHER_ID id, uint32_t capabilities) {
    start_cipher_library(capabilities);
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

void protect_and_open(benchmark::State& state, eZUVO_CRYPTO_CIPHER_ID id,
                      uint32_t capabilities = machine_capabilities()) {
  const cipher_pair ciphers{id, capabilities};
  state.SetLabel(chosen_implementation + " implementation");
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

// The library's own AES-GCM, as it runs on a processor with neither AES-NI nor SSSE3.
void own_gcm_256_packets(benchmark::State& state) {
  protect_and_open(state, ZUVO_CRYPTO_CIPHER_AES_GCM_256, capabilities_for_own_gcm());
  if (chosen_implementation != "Zarko") state.SkipWithError("the library chose another AES-GCM");
}
BENCHMARK(own_gcm_256_packets);

void salsa_packets(benchmark::State& state) {
  protect_and_open(state, ZUVO_CRYPTO_CIPHER_SALSA20_12_256);
}
BENCHMARK(salsa_packets);

// ---- The bare libraries

using context_ptr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Seals a packet's bytes and opens them again, with a new IV each time.
class evp_gcm_256_pair {
 public:
  evp_gcm_256_pair() {
    std::array<uint8_t, 32> key;
    std::iota(key.begin(), key.end(), uint8_t{1});
    EVP_EncryptInit_ex(sealing_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(opening_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    std::ranges::copy(some_payload(), data_.begin());
  }

  void seal_and_open() {
    constexpr int size = ciphered_size;
    int produced = 0;
    ++iv_.back();
    EVP_EncryptInit_ex(sealing_.get(), nullptr, nullptr, nullptr, iv_.data());
    EVP_EncryptUpdate(sealing_.get(), nullptr, &produced, aad_.data(), aad_.size());
    EVP_EncryptUpdate(sealing_.get(), data_.data(), &produced, data_.data(), size);
    EVP_EncryptFinal_ex(sealing_.get(), tag_.data(), &produced);
    EVP_CIPHER_CTX_ctrl(sealing_.get(), EVP_CTRL_GCM_GET_TAG, tag_.size(), tag_.data());
    benchmark::DoNotOptimize(data_.data());

    EVP_DecryptInit_ex(opening_.get(), nullptr, nullptr, nullptr, iv_.data());
    EVP_DecryptUpdate(opening_.get(), nullptr, &produced, aad_.data(), aad_.size());
    EVP_DecryptUpdate(opening_.get(), data_.data(), &produced, data_.data(), size);
    EVP_CIPHER_CTX_ctrl(opening_.get(), EVP_CTRL_GCM_SET_TAG, tag_.size(), tag_.data());
    good_ &= EVP_DecryptFinal_ex(opening_.get(), tag_.data(), &produced) == 1;
  }

  bool gave_back() const {
    return good_ && std::ranges::equal(some_payload(), std::span{data_}.first(payload_size));
  }

 private:
  const context_ptr sealing_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  const context_ptr opening_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  std::array<uint8_t, gcm_iv_size> iv_{};
  std::array<uint8_t, gcm_aad_size> aad_{};
  std::array<uint8_t, ciphered_size> data_;
  std::array<uint8_t, esp_gcm_tag_size> tag_;
  bool good_ = true;
};

void evp_gcm_256(benchmark::State& state) {
  evp_gcm_256_pair openssl;
  for (auto _ : state) openssl.seal_and_open();
  if (!openssl.gave_back()) state.SkipWithError("OpenSSL did not open what it sealed");
}
BENCHMARK(evp_gcm_256);

// OpenSSL without the instructions that the library's own AES-GCM does without: AES-NI, and the
// carry-less multiplication (PCLMULQDQ) that OpenSSL would use for GHASH, which our own path does
// by table. OpenSSL keeps SSSE3, and with it its bitsliced AES: most processors without AES-NI have
// SSSE3, and there that is OpenSSL's fastest code, though ours uses no more than SSE2. The mask
// clears bits 57 and 33 of OpenSSL's first word of processor features (bits 25 and 1 of ECX in
// leaf 1) and keeps its second word. OpenSSL reads it only as it is loaded, so it runs in a copy of
// this program that is started with the mask in its environment.
constexpr std::string_view openssl_without_aes_ni = "OPENSSL_ia32cap=~0x200000200000000:~0";

// Says which processor features OpenSSL uses, then answers each count of packet pairs with the
// nanoseconds of processor time that they took.
PEER(bench_evp_gcm_256) {
  evp_gcm_256_pair openssl;
  test::say(OpenSSL_version(OPENSSL_CPU_INFO));
  while (const auto count = test::number_in<int64_t>(test::hear())) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (int64_t i = 0; i < *count; ++i) openssl.seal_and_open();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const int64_t nanoseconds =
        (end.tv_sec - start.tv_sec) * 1'000'000'000 + (end.tv_nsec - start.tv_nsec);
    test::say(openssl.gave_back() ? std::to_string(nanoseconds) : "wrong");
  }
}

// The copy's processor time stands as the manual time of every iteration.
void evp_gcm_256_without_aes_ni(benchmark::State& state) {
  static test::process copy = [] {
    test::process started{
        {std::filesystem::read_symlink("/proc/self/exe"), "--peer", "bench_evp_gcm_256"},
        {std::string{openssl_without_aes_ni}}};
    return started;
  }();
  static const std::optional<std::string> features = copy.hear();
  if (!features) return state.SkipWithError("the copy with OpenSSL masked did not start");
  state.SetLabel(*features);
  copy.say(std::to_string(state.max_iterations));
  const auto nanoseconds = test::number_in<int64_t>(copy.hear(std::chrono::minutes{1}));
  if (!nanoseconds) return state.SkipWithError("OpenSSL did not open what it sealed");
  const double seconds = 1e-9 * static_cast<double>(*nanoseconds);
  for (auto _ : state) state.SetIterationTime(seconds / static_cast<double>(state.max_iterations));
}
BENCHMARK(evp_gcm_256_without_aes_ni)->UseManualTime();

// Enciphers and deciphers one packet's bytes a time with one of libsodium's Salsa20 streams, whose
// keys and nonces are of one size.
template <auto stream_xor>
void run_sodium_stream(benchmark::State& state) {
  static_assert(crypto_stream_salsa2012_KEYBYTES == crypto_stream_salsa20_KEYBYTES &&
                crypto_stream_salsa2012_NONCEBYTES == crypto_stream_salsa20_NONCEBYTES);
  std::array<uint8_t, crypto_stream_salsa20_KEYBYTES> key;
  std::iota(key.begin(), key.end(), uint8_t{1});
  std::array<uint8_t, crypto_stream_salsa20_NONCEBYTES> nonce{};
  std::array<uint8_t, ciphered_size> data;
  std::ranges::copy(some_payload(), data.begin());
  for (auto _ : state) {
    ++nonce.back();
    stream_xor(data.data(), data.data(), data.size(), nonce.data(), key.data());
    benchmark::DoNotOptimize(data.data());
    stream_xor(data.data(), data.data(), data.size(), nonce.data(), key.data());
  }
  if (!std::ranges::equal(some_payload(), std::span{data}.first(payload_size))) {
    state.SkipWithError("libsodium did not give back what it enciphered");
  }
}

void sodium_salsa2012(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
  run_sodium_stream<crypto_stream_salsa2012_xor>(state);
}
BENCHMARK(sodium_salsa2012);

// Salsa20 of 20 rounds, through the SIMD code that sodium_init picks for this processor.
void sodium_salsa20(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
  state.SetLabel(sodium_runtime_has_avx2()   ? "20 rounds, AVX2 code"
                 : sodium_runtime_has_sse2() ? "20 rounds, SSE2 code"
                                             : "20 rounds, plain code");
  run_sodium_stream<crypto_stream_salsa20_xor>(state);
}
BENCHMARK(sodium_salsa20);

const add_figure gcm_vs_openssl{{
    .name = "gcm_vs_openssl",
    .meaning = "speed of protecting and opening AES-256-GCM packets, over bare OpenSSL EVP",
    .goal = at_least(0.8),
    .value = [](const results& of) { return of.cpu("evp_gcm_256") / of.cpu("gcm_256_packets"); },
}};

const add_figure own_gcm_vs_openssl{{
    .name = "own_gcm_vs_openssl",
    .meaning =
        "speed of the library's own AES-256-GCM packets (no AES-NI, no SSSE3), over OpenSSL EVP without AES-NI and PCLMULQDQ, with SSSE3",
    .goal = at_least(0.8),
    .value =
        [](const results& of) {
          return of.wall("evp_gcm_256_without_aes_ni") / of.cpu("own_gcm_256_packets");
        },
}};

const add_figure salsa_vs_sodium{{
    .name = "salsa_vs_sodium",
    .meaning = "speed of protecting and opening Salsa20/12 packets, over libsodium's, plain code",
    .goal = at_least(0.8),
    .value = [](const results& of) { return of.cpu("sodium_salsa2012") / of.cpu("salsa_packets"); },
}};

const add_figure salsa_vs_sodium_simd{{
    .name = "salsa_vs_sodium_simd",
    .meaning =
        "speed of protecting and opening Salsa20/12 packets, over libsodium's SIMD Salsa20 (our 12 rounds, its 20)",
    .goal = at_least(1.0),
    .value = [](const results& of) { return of.cpu("sodium_salsa20") / of.cpu("salsa_packets"); },
}};

}  // namespace
}  // namespace zarko::bench
