// The Salsa20/12 keystream. The rounds are written once, over a word that is either one uint32_t or
// the same word of four consecutive blocks in an SSE2 register.
#include "crypto/src/salsa.h"

#include <emmintrin.h>

#include <bit>

#include "crypto/src/xor.h"

namespace zarko {
namespace {

constexpr int rounds = 12;
constexpr size_t block_size = 64;
constexpr size_t nonce_word = 6;
constexpr size_t counter_word = 8;

uint64_t counter_of(const salsa_state& state) {
  return uint64_t{state[counter_word + 1]} << 32 | state[counter_word];
}

void set_counter(salsa_state& state, uint64_t counter) {
  state[counter_word] = static_cast<uint32_t>(counter);
  state[counter_word + 1] = static_cast<uint32_t>(counter >> 32);
}

struct four_words {
  __m128i lanes;
};

four_words operator+(four_words a, four_words b) { return {_mm_add_epi32(a.lanes, b.lanes)}; }
four_words operator^(four_words a, four_words b) { return {_mm_xor_si128(a.lanes, b.lanes)}; }

four_words rotl(four_words a, int bits) {
  return {_mm_or_si128(_mm_slli_epi32(a.lanes, bits), _mm_srli_epi32(a.lanes, 32 - bits))};
}

template <typename Word>
[[gnu::always_inline]] inline void quarter_round(Word& a, Word& b, Word& c, Word& d) {
  using std::rotl;
  b = b ^ rotl(a + d, 7);
  c = c ^ rotl(b + a, 9);
  d = d ^ rotl(c + b, 13);
  a = a ^ rotl(d + c, 18);
}

template <typename Word>
[[gnu::always_inline]] inline std::array<Word, 16> core(const std::array<Word, 16>& input) {
  std::array<Word, 16> x = input;
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);  // columns
    quarter_round(x[5], x[9], x[13], x[1]);
    quarter_round(x[10], x[14], x[2], x[6]);
    quarter_round(x[15], x[3], x[7], x[11]);
    quarter_round(x[0], x[1], x[2], x[3]);  // rows
    quarter_round(x[5], x[6], x[7], x[4]);
    quarter_round(x[10], x[11], x[8], x[9]);
    quarter_round(x[15], x[12], x[13], x[14]);
  }
  for (size_t i = 0; i < x.size(); ++i) x[i] = x[i] + input[i];
  return x;
}

void one_block(const salsa_state& state, uint8_t* out) {
  const salsa_state words = core(state);
  for (size_t i = 0; i < words.size(); ++i) store_le<uint32_t>(out + 4 * i, words[i]);
}

// Four registers hold words i to i + 3 of the four blocks; each block gets its 16 bytes.
void store_transposed(const four_words* words, uint8_t* out) {
  const __m128i low_01 = _mm_unpacklo_epi32(words[0].lanes, words[1].lanes);
  const __m128i low_23 = _mm_unpacklo_epi32(words[2].lanes, words[3].lanes);
  const __m128i high_01 = _mm_unpackhi_epi32(words[0].lanes, words[1].lanes);
  const __m128i high_23 = _mm_unpackhi_epi32(words[2].lanes, words[3].lanes);
  const auto put = [out](size_t block, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + block * block_size), bytes);
  };
  put(0, _mm_unpacklo_epi64(low_01, low_23));
  put(1, _mm_unpackhi_epi64(low_01, low_23));
  put(2, _mm_unpacklo_epi64(high_01, high_23));
  put(3, _mm_unpackhi_epi64(high_01, high_23));
}

void four_blocks(const salsa_state& state, uint8_t* out) {
  std::array<four_words, 16> input;
  for (size_t i = 0; i < input.size(); ++i) input[i] = {_mm_set1_epi32(static_cast<int>(state[i]))};
  const uint64_t counter = counter_of(state);
  for (const int half : {0, 1}) {
    const auto lane = [&](int block) { return static_cast<int>((counter + block) >> 32 * half); };
    input[counter_word + half] = {_mm_setr_epi32(lane(0), lane(1), lane(2), lane(3))};
  }
  const std::array<four_words, 16> words = core(input);
  for (size_t i = 0; i < words.size(); i += 4) store_transposed(&words[i], out + 4 * i);
}

template <size_t Blocks, void (&Generate)(const salsa_state&, uint8_t*)>
void process(salsa_state& state, byte_view in, uint8_t* out) {
  std::array<uint8_t, Blocks * block_size> keystream;
  while (!in.empty()) {
    Generate(state, keystream.data());
    const size_t count = std::min(in.size(), keystream.size());
    xor_bytes(out, in.data(), keystream.data(), count);
    set_counter(state, counter_of(state) + (count + block_size - 1) / block_size);
    in = in.subspan(count);
    out += count;
  }
}

}  // namespace

void salsa_set_key(salsa_state& state, std::span<const uint8_t, salsa_key_size> key) {
  byte_reader constants{bytes_of("expand 32-byte k")};
  for (const size_t word : {0, 5, 10, 15}) state[word] = constants.u32_le();
  byte_reader in{key};
  for (const size_t word : {1, 2, 3, 4, 11, 12, 13, 14}) state[word] = in.u32_le();
}

void salsa_set_position(salsa_state& state, std::span<const uint8_t, esp_iv_size> nonce,
                        uint64_t counter) {
  state[nonce_word] = load_le<uint32_t>(&nonce[0]);
  state[nonce_word + 1] = load_le<uint32_t>(&nonce[4]);
  set_counter(state, counter);
}

void crypto_salsa_12_256_process(salsa_state& state, byte_view in, uint8_t* out) {
  process<1, one_block>(state, in, out);
}

void crypto_salsa_12_256_process_sse2(salsa_state& state, byte_view in, uint8_t* out) {
  process<4, four_blocks>(state, in, out);
}

}  // namespace zarko
