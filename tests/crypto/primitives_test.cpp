// AES, GCM and Salsa20/12 against published vectors and outside implementations.
#include <sodium.h>

#include "crypto/src/aes.h"
#include "crypto/src/gcm.h"
#include "crypto/src/ghash.h"
#include "crypto/src/salsa.h"
#include "tests/crypto/fixture.h"

namespace zarko::test {
namespace {

// Must stand before the two keys made from it, as globals in one file are initialised in the order
// they are written. The AES-128 key is its first 16 bytes.
const bytes counting_key = hex("000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f");
const aes_128_key key_128{counting_key.data(), aes_128_key_size};
const aes_256_key key_256{counting_key};

TEST(aes, gives_the_examples_of_fips_197) {
  const bytes plain = hex("00112233445566778899aabbccddeeff");
  const auto check = [&](const auto& aes, std::string_view expected) {
    const aes_block ciphertext = aes.encrypt(byte_view{plain}.first<aes_block_size>());
    EXPECT_EQ(to_hex(ciphertext), expected);
    EXPECT_EQ(to_hex(aes.decrypt(ciphertext)), to_hex(plain));
  };
  check(crypto_aes_128{key_128}, "69c4e0d86a7b0430d8cdb78070b4c55a");
  check(crypto_aes_256{key_256}, "8ea2b7ca516745bfeafc49904b496089");
}

// Every last byte after a few random beginnings, under random keys of both sizes.
TEST(aes, the_counter_shortcut_enciphers_as_the_whole_block_does) {
  const auto check = [](const auto& aes, uint32_t seed) {
    for (uint32_t start = 0; start < 4; ++start) {
      aes_block block;
      std::ranges::copy(random_bytes(aes_block_size, seed + start), block.begin());
      // Taken once, before the last byte starts to vary, so it may depend only on the other 15
      // bytes of the block.
      const auto prefix = aes.counter_start(block);
      for (int last = 0; last < 256; ++last) {
        block.back() = static_cast<uint8_t>(last);
        const aes_block expected = aes.encrypt(block);
        // The call XORs the keystream into the buffer. Over zeros that leaves the enciphered
        // counter block itself.
        aes_block whole{};
        aes.apply_counter(prefix, block.back(), whole.data(), aes_block_size);
        ASSERT_EQ(to_hex(whole), to_hex(expected)) << seed << " " << start << " " << last;
        // A part of the block, laid over ones; the byte after it is left alone.
        const size_t part = last % aes_block_size;
        // One byte longer than the part: that last byte must still be FF afterwards. Over ones the
        // XOR gives the complement of the keystream. The part runs from 0 to 15, so an empty one
        // is tried too.
        bytes ones(part + 1, 0xFF);
        aes.apply_counter(prefix, block.back(), ones.data(), part);
        bytes complement(part + 1, 0xFF);
        for (size_t i = 0; i < part; ++i) complement[i] = static_cast<uint8_t>(~expected[i]);
        ASSERT_EQ(ones, complement) << seed << " " << start << " " << last;
      }
    }
  };
  check(crypto_aes_128{byte_view{random_bytes(aes_128_key_size, 1)}.first<aes_128_key_size>()}, 10);
  check(crypto_aes_256{byte_view{random_bytes(aes_256_key_size, 2)}.first<aes_256_key_size>()}, 20);
}

TEST(aes, ecb_rounds_up_to_whole_blocks) {
  start_crypto();
  bytes buffer(32, 0xAA);
  uint32_t length = 20;
  ASSERT_OK(zuvo_crypto_aes_128_encrypt_fn(key_128, buffer, length));
  EXPECT_EQ(length, 32u);
  ASSERT_OK(zuvo_crypto_aes_128_decrypt_fn(key_128, buffer));
  // 20 bytes become two blocks, and AES-128 puts zeros over the 12 bytes after the input before it
  // enciphers them. The old AA bytes there are lost.
  EXPECT_EQ(buffer, joined(bytes(20, 0xAA), bytes(12, 0)));

  // AES-256 enciphers the bytes that are there, and equal blocks stay equal.
  buffer.assign(32, 0xAA);
  length = 20;
  ASSERT_OK(zuvo_crypto_aes_256_encrypt_fn(key_256, buffer, length));
  // With the 12 bytes left as they were, both blocks are all AA, and ECB turns equal blocks into
  // equal ciphertext.
  EXPECT_EQ(to_hex(byte_view{buffer}.first(16)), to_hex(byte_view{buffer}.last(16)));
  ASSERT_OK(zuvo_crypto_aes_256_decrypt_fn(key_256, buffer));
  EXPECT_EQ(buffer, bytes(32, 0xAA));
}

TEST(aes, ecb_refuses_a_part_block_untouched) {
  start_crypto();
  // Rounding 33 up would need 48 bytes, more than the buffer has. Both directions refuse before
  // they write, so the sevens are all still there.
  bytes buffer(33, 7);
  uint32_t length = 33;
  EXPECT_EQ(zuvo_crypto_aes_256_encrypt_fn(key_256, buffer, length), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_crypto_aes_256_decrypt_fn(key_256, buffer), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(buffer, bytes(33, 7));
  EXPECT_TRUE(log_contains("zuvo_crypto_aes_256_decrypt: input length(33) is not a multiple"));
}

// Gives the plain code, the SSE2 code and OpenSSL, in that order. Any size other than 16 is taken
// to mean AES-256.
std::array<std::unique_ptr<gcm_cipher>, 3> every_gcm(size_t key_size) {
  if (key_size == aes_128_key_size) {
    return {crypto_gcm_128_create(plain_cpu), crypto_gcm_128_create(sse2_cpu),
            openssl_evp_gcm_128_create()};
  }
  return {crypto_gcm_256_create(plain_cpu), crypto_gcm_256_create(sse2_cpu),
          openssl_evp_gcm_256_create()};
}

// Cases 1 to 4 and 13 to 16 of McGrew and Viega, "The Galois/Counter Mode of Operation".
TEST(gcm, gives_the_published_test_cases) {
  // 32 hex digits are 16 bytes, so a string written twice makes a 32-byte key for the AES-256
  // cases.
  const std::string zero(32, '0');
  const std::string zero_iv(24, '0');
  const std::string key = "feffe9928665731c6d6a8f9467308308";
  const std::string iv = "cafebabefacedbaddecaf888";
  const std::string aad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
  const std::string plain =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string under_128 =
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
      "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
  const std::string under_256 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  const struct {
    std::string key, iv, aad, plain, ciphertext, tag;
  } cases[] = {
      {zero, zero_iv, "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
      {zero, zero_iv, "", zero, "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {key, iv, "", plain, under_128, "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {key, iv, aad, plain.substr(0, 120), under_128.substr(0, 120),
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {zero + zero, zero_iv, "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero + zero, zero_iv, "", zero, "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {key + key, iv, "", plain, under_256, "b094dac5d93471bdec1a502270e3cc6c"},
      {key + key, iv, aad, plain.substr(0, 120), under_256.substr(0, 120),
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& known : cases) {
    gcm_nonce nonce;
    std::ranges::copy(hex(known.iv), nonce.begin());
    // The key is in hex, two digits to a byte: 32 digits choose AES-128, 64 choose AES-256. The
    // cases cut to 120 digits have 60 bytes of data and 20 of additional data, so neither fills
    // its last block.
    for (const auto& gcm : every_gcm(known.key.size() / 2)) {
      gcm->set_key(hex(known.key));
      bytes data = hex(known.plain);
      bytes tag(esp_gcm_tag_size);
      // Seals in place, so the ciphertext it leaves is the input for opening, and the plaintext
      // must be back at the end.
      gcm->seal(nonce, hex(known.aad), data, tag);
      EXPECT_EQ(to_hex(data), known.ciphertext);
      EXPECT_EQ(to_hex(tag), known.tag);
      EXPECT_TRUE(gcm->open(nonce, hex(known.aad), data, tag));
      EXPECT_EQ(to_hex(data), known.plain);
    }
  }
}

// The twins over a run of blocks, and one multiplication at a time. H is of the published case 2,
// where the hash of the one ciphertext block and the length block is known.
TEST(gcm, the_ghash_twins_agree) {
  const auto table = std::make_unique<ghash_table>();
  aes_block h;
  std::ranges::copy(hex("66e94bd4ef8a2c3b884cfa59ca342b2e"), h.begin());
  crypto_gcm_ghash_table_init(h, *table);
  // The second block is the length block: no additional data, and 0x80 = 128 bits of ciphertext.
  // The first count below, 2, takes in just these two blocks; 42 adds the 40 random ones.
  const bytes known = hex("0388dace60b6a392f328c2b971b2fe78 00000000000000000000000000000080");
  const bytes data = joined(known, random_bytes(40 * aes_block_size, 3));
  for (const size_t count : {size_t{2}, size_t{42}}) {
    aes_block plain{};
    aes_block sse2{};
    aes_block one_at_a_time{};
    crypto_gcm_ghash_blocks(plain, data.data(), count, *table);
    crypto_gcm_ghash_blocks_sse2(sse2, data.data(), count, *table);
    // GHASH by hand: XOR a block into the running value, then multiply by H. Even blocks go
    // through the plain multiplication and odd ones through SSE2, so the two must agree on the
    // form of the table and of the value between steps.
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < aes_block_size; ++j) one_at_a_time[j] ^= data[16 * i + j];
      (i % 2 == 0 ? crypto_gcm_ghash_mult : crypto_gcm_ghash_mult_sse2)(one_at_a_time, *table);
    }
    if (count == 2) {
      EXPECT_EQ(to_hex(plain), "f38cbb1ad69223dcc3457ae5b6b0f885");
    }
    EXPECT_EQ(to_hex(sse2), to_hex(plain)) << count;
    EXPECT_EQ(to_hex(one_at_a_time), to_hex(plain)) << count;
  }
}

// The same contexts are keyed again for every length.
TEST(gcm, own_and_openssl_packets_agree) {
  for (const size_t key_size : {aes_128_key_size, aes_256_key_size}) {
    const auto implementations = every_gcm(key_size);
    // Sizes include the 16-byte header. So 16 has no payload at all, while 20, 36 and 44 end in
    // part blocks of 4, 4 and 12 bytes.
    for (const uint32_t size : {16, 20, 32, 36, 44, 1104, 1584, 4200}) {
      std::vector<bytes> packets;
      for (const auto& gcm : implementations) {
        gcm->set_key(random_bytes(key_size, size));
        gcm->set_salt(size * 0x01020305);
        // Seeded by the size alone, so that each implementation starts from the same header and
        // payload. The last 16 bytes are room for the tag.
        packets.push_back(random_bytes(size + esp_gcm_tag_size, size + 1));
        uint32_t length = size;
        ASSERT_OK(gcm->encrypt_esp_pkt_padded(packets.back(), length));
        EXPECT_EQ(length, size + esp_gcm_tag_size);
      }
      // The last packet is OpenSSL's, and the other two are held against it.
      EXPECT_THAT(packets, testing::Each(packets.back())) << size;
    }
  }
}

// Serves both as a starting point and as the state expected after a run. The counter is in blocks
// of 64 bytes.
salsa_state salsa_at(byte_view nonce, uint64_t counter) {
  salsa_state state{};
  salsa_set_key(state, key_256);
  salsa_set_position(state, nonce.first<esp_iv_size>(), counter);
  return state;
}

using salsa_process = void (*)(salsa_state&, byte_view, uint8_t*);

// The plain code first; the vector twins that this processor can run after it.
std::vector<salsa_process> every_salsa() {
  std::vector<salsa_process> processes{crypto_salsa_12_256_process,
                                       crypto_salsa_12_256_process_sse2};
  // Calling the AVX2 code on a processor without it would end the process with an illegal
  // instruction, so it joins the list only after the check.
  if (has_avx2()) processes.push_back(crypto_salsa_12_256_process_avx2);
  return processes;
}

// Past two groups of eight blocks, with every part block. The output begins where a packet's
// opening puts it, 16 bytes before the input; or at the input, at an odd address; or one byte
// before it.
TEST(salsa, agrees_with_libsodium_at_every_length_and_offset) {
  const struct { size_t input_at, output_at; } offsets[] = {{esp_header_size, 0}, {3, 3}, {8, 7}};
  for (uint32_t size = 1; size <= 1100; ++size) {
    const bytes nonce = random_bytes(esp_iv_size, size);
    // The complement of the size as seed keeps the text from starting with the same bytes as the
    // nonce.
    const bytes plain = random_bytes(size, ~size);
    bytes expected(size);
    crypto_stream_salsa2012_xor(expected.data(), plain.data(), size, nonce.data(), key_256.data());
    for (const salsa_process process : every_salsa()) {
      for (const auto& [input_at, output_at] : offsets) {
        // Input and output overlap in one buffer. The output never begins after the input, so a
        // routine that works forwards must not write over input it has yet to read.
        bytes buffer = joined(bytes(input_at), plain);
        // Processing moves the state on, so each run needs a new one.
        salsa_state state = salsa_at(nonce, 0);
        process(state, byte_view{buffer}.last(size), buffer.data() + output_at);
        ASSERT_EQ(bytes(buffer.begin() + output_at, buffer.begin() + output_at + size), expected)
            << size << " from " << input_at << " to " << output_at;
        // A part block uses up a whole count: 64 bytes end at 1, 65 at 2 and 1100 at 18.
        ASSERT_EQ(state, salsa_at(nonce, (size + 63) / 64));
      }
    }
  }
}

// 0xFFFFFFFE is two blocks short of the carry into the counter's high word.
TEST(salsa, the_counter_carries_within_a_group_of_blocks) {
  const bytes nonce = random_bytes(esp_iv_size, 1);
  // The input is zeros, so what comes out is the bare keystream.
  bytes expected(1024);
  salsa_state plain_state = salsa_at(nonce, 0xFFFFFFFE);
  crypto_salsa_12_256_process(plain_state, expected, expected.data());
  // 1024 bytes are 16 blocks, and 0xFFFFFFFE + 16 = 0x10000000E. The third block is the first with
  // the high word at 1, which falls inside a group for code that does several blocks at once.
  EXPECT_EQ(plain_state, salsa_at(nonce, 0x10000000E));
  for (const salsa_process process : every_salsa()) {
    salsa_state state = salsa_at(nonce, 0xFFFFFFFE);
    bytes keystream(1024);
    process(state, keystream, keystream.data());
    EXPECT_EQ(keystream, expected);
    EXPECT_EQ(state, plain_state);
  }
}

}  // namespace
}  // namespace zarko::test
