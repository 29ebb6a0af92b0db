// The Salsa20/12 keystream. The rounds are written once, over a word that is either one uint32_t or
// the same word of several consecutive blocks in a vector register: four blocks in SSE2's 128 bits,
// eight in AVX2's 256. The vector code lays each group of blocks out as a 4 x 4 transposition of
// words, block by block.
//
// The AVX2 functions carry the target attribute, so that the rest of the file, and every inline
// function that it shares with other files, stays plain x86-64 code.
#include "crypto/src/salsa.h"

#include <immintrin.h>

#include <bit>
#include <type_traits>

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

// The compiler's vector types: their operators work lane by lane, and become the instructions of
// the function that they are used in.
using four_words = uint32_t __attribute__((vector_size(16)));
using eight_words = uint32_t __attribute__((vector_size(32)));

// target ^= sum rotated left by Bits; `sum` is taken by reference, since a vector passed by value
// would have another calling convention with AVX than without.
template <int Bits, typename Word>
[[gnu::always_inline]] inline void add_rotated(Word& target, const Word& sum) {
  if constexpr (std::is_integral_v<Word>) {
    target ^= std::rotl(sum, Bits);
  } else {
    target ^= sum << Bits | sum >> (32 - Bits);
  }
}

template <typename Word>
[[gnu::always_inline]] inline void quarter_round(Word& a, Word& b, Word& c, Word& d) {
  Word sum = a + d;
  add_rotated<7>(b, sum);
  sum = b + a;
  add_rotated<9>(c, sum);
  sum = c + b;
  add_rotated<13>(d, sum);
  sum = d + c;
  add_rotated<18>(a, sum);
}

template <typename Word>
[[gnu::always_inline]] inline void core(const std::array<Word, 16>& input,
                                        std::array<Word, 16>& x) {
  x = input;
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
  for (size_t i = 0; i < x.size(); ++i) x[i] += input[i];
}

// The input words of Lanes consecutive blocks, lane b holding block b. The counter carries from its
// low word into its high word lane by lane.
template <typename Word, size_t Lanes>
[[gnu::always_inline]] inline void spread(const salsa_state& state, std::array<Word, 16>& input) {
  for (size_t i = 0; i < input.size(); ++i) {
    for (size_t lane = 0; lane < Lanes; ++lane) input[i][lane] = state[i];
  }
  const uint64_t counter = counter_of(state);
  for (size_t lane = 0; lane < Lanes; ++lane) {
    input[counter_word][lane] = static_cast<uint32_t>(counter + lane);
    input[counter_word + 1][lane] = static_cast<uint32_t>((counter + lane) >> 32);
  }
}

void one_block(const salsa_state& state, uint8_t* out) {
  salsa_state words;
  core(state, words);
  for (size_t i = 0; i < words.size(); ++i) store_le<uint32_t>(out + 4 * i, words[i]);
}

__m128i as_m128(const four_words& words) { return reinterpret_cast<const __m128i&>(words); }

// Four registers hold words i to i + 3 of four blocks; each block gets its 16 bytes.
void store_transposed(const four_words* words, uint8_t* out) {
  const __m128i low_01 = _mm_unpacklo_epi32(as_m128(words[0]), as_m128(words[1]));
  const __m128i low_23 = _mm_unpacklo_epi32(as_m128(words[2]), as_m128(words[3]));
  const __m128i high_01 = _mm_unpackhi_epi32(as_m128(words[0]), as_m128(words[1]));
  const __m128i high_23 = _mm_unpackhi_epi32(as_m128(words[2]), as_m128(words[3]));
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
  spread<four_words, 4>(state, input);
  std::array<four_words, 16> words;
  core(input, words);
  for (size_t i = 0; i < words.size(); i += 4) store_transposed(&words[i], out + 4 * i);
}

// The same, in AVX2's encoding.
[[gnu::target("avx2"), gnu::flatten]] void four_blocks_avx2(const salsa_state& state,
                                                            uint8_t* out) {
  four_blocks(state, out);
}

[[gnu::target("avx2")]] __m256i as_m256(const eight_words& words) {
  return reinterpret_cast<const __m256i&>(words);
}

// Block b's 16 bytes in the low half, block b + 4's in the high half.
[[gnu::target("avx2")]] void put_halves(uint8_t* out, size_t block, const __m256i& bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + block * block_size),
                   _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (block + 4) * block_size),
                   _mm256_extracti128_si256(bytes, 1));
}

// As store_transposed, in each 128-bit half: the low halves are blocks 0 to 3, the high 4 to 7.
[[gnu::target("avx2")]] void store_transposed_avx2(const eight_words* words, uint8_t* out) {
  const __m256i low_01 = _mm256_unpacklo_epi32(as_m256(words[0]), as_m256(words[1]));
  const __m256i low_23 = _mm256_unpacklo_epi32(as_m256(words[2]), as_m256(words[3]));
  const __m256i high_01 = _mm256_unpackhi_epi32(as_m256(words[0]), as_m256(words[1]));
  const __m256i high_23 = _mm256_unpackhi_epi32(as_m256(words[2]), as_m256(words[3]));
  put_halves(out, 0, _mm256_unpacklo_epi64(low_01, low_23));
  put_halves(out, 1, _mm256_unpackhi_epi64(low_01, low_23));
  put_halves(out, 2, _mm256_unpacklo_epi64(high_01, high_23));
  put_halves(out, 3, _mm256_unpackhi_epi64(high_01, high_23));
}

[[gnu::target("avx2"), gnu::flatten]] void eight_blocks(const salsa_state& state, uint8_t* out) {
  std::array<eight_words, 16> input;
  spread<eight_words, 8>(state, input);
  std::array<eight_words, 16> words;
  core(input, words);
  for (size_t i = 0; i < words.size(); i += 4) store_transposed_avx2(&words[i], out + 4 * i);
}

// Generate(state, keystream) writes Blocks blocks from the state's counter. The keystream is built
// whole before any output is written, so the output may begin before the input.
template <size_t Blocks, void (&Generate)(const salsa_state&, uint8_t*)>
[[gnu::always_inline]] inline void process_with(salsa_state& state, byte_view& in, uint8_t*& out) {
  std::array<uint8_t, Blocks * block_size> keystream;
  Generate(state, keystream.data());
  const size_t count = std::min(in.size(), keystream.size());
  xor_bytes(out, in.data(), keystream.data(), count);
  set_counter(state, counter_of(state) + (count + block_size - 1) / block_size);
  in = in.subspan(count);
  out += count;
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
  while (!in.empty()) process_with<1, one_block>(state, in, out);
}

void crypto_salsa_12_256_process_sse2(salsa_state& state, byte_view in, uint8_t* out) {
  while (!in.empty()) process_with<4, four_blocks>(state, in, out);
}

// Eight blocks at a time, and four for what is left after the last eight that are needed whole.
void crypto_salsa_12_256_process_avx2(salsa_state& state, byte_view in, uint8_t* out) {
  constexpr size_t four_blocks_size = 4 * block_size;
  while (in.size() > four_blocks_size) process_with<8, eight_blocks>(state, in, out);
  if (!in.empty()) process_with<4, four_blocks_avx2>(state, in, out);
}

}  // namespace zarko
