// The library's own AES-GCM: one AES block and one table multiplication for every 16 bytes.
#include "crypto/src/gcm.h"
#include "crypto/src/ghash.h"
#include "crypto/src/xor.h"
#include "runtime/cpu.h"

namespace zarko {
namespace {

// Block 1 of the keystream masks the tag; the data follows.
constexpr uint32_t tag_counter = 1;
constexpr uint32_t first_data_counter = 2;

template <size_t KeySize>
class crypto_gcm final : public gcm_cipher {
 public:
  // The routine is chosen once for each object. Both work from the same table and give the same
  // hash, so the choice changes only the speed.
  explicit crypto_gcm(uint32_t capabilities)
      : absorb_blocks_(capabilities & ZUVO_CPU_CAPABILITY_SSE2 ? crypto_gcm_ghash_blocks_sse2
                                                               : crypto_gcm_ghash_blocks) {}

  const char* maker() const override { return "Zarko"; }

  void set_key(byte_view key) override {
    aes_.set_key(key.first<KeySize>());
    // The hash key H is the zero block encrypted under the new key, so the AES key must be set
    // first, and the table has to be rebuilt with every key.
    const secret<aes_block> h{aes_.encrypt(aes_block{})};
    crypto_gcm_ghash_table_init(h, table_);
  }

  void seal(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_span tag) override {
    // The tag covers the ciphertext, so the data is enciphered before tag_of reads it.
    apply_keystream(nonce, data);
    std::ranges::copy(tag_of(nonce, aad, data), tag.begin());
  }

  bool open(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_view tag) override {
    // The reverse of seal: the tag is checked over the ciphertext first, and on a mismatch the
    // data stays untouched.
    if (!verify(nonce, aad, data, tag)) return false;
    apply_keystream(nonce, data);
    return true;
  }

  // Needs only the hash and one keystream block, so nothing is deciphered and no copy is made.
  bool verify(const gcm_nonce& nonce, byte_view aad, byte_view data, byte_view tag) override {
    const aes_block expected = tag_of(nonce, aad, data);
    return CRYPTO_memcmp(expected.data(), tag.data(), expected.size()) == 0;
  }

 private:
  static aes_block counter_block(const gcm_nonce& nonce, uint32_t counter) {
    aes_block block;
    byte_writer out{block};
    out.bytes(nonce);
    out.u32_be(counter);
    return block;
  }

  aes_block keystream(const gcm_nonce& nonce, uint32_t counter) const {
    return aes_.encrypt(counter_block(nonce, counter));
  }

  // The blocks of up to 256 counters share the start of their rounds, which is done again when the
  // counter's bytes above its last one change.
  void apply_keystream(const gcm_nonce& nonce, byte_span data) const {
    secret<typename aes_block_cipher<KeySize>::counter_prefix> prefix;
    for (uint32_t counter = first_data_counter; !data.empty(); ++counter) {
      const auto last = static_cast<uint8_t>(counter);
      // The first test is needed because counting starts at 2 and not at a multiple of 256.
      // Counters 2 to 255 share one prefix, so it serves the first 254 blocks; at 256 the low byte
      // is 0 and the prefix is made again.
      if (counter == first_data_counter || last == 0) {
        prefix = aes_.counter_start(counter_block(nonce, counter));
      }
      // The last piece may be short and then uses only the start of its keystream block: 20 bytes
      // are taken as 16 and 4.
      const size_t count = std::min(data.size(), aes_block_size);
      aes_.apply_counter(prefix, last, data.data(), count);
      data = data.subspan(count);
    }
  }

  // A last block that is short counts as filled with zeros.
  void absorb(aes_block& hash, byte_view data) const {
    // The 8 bytes of additional data give no whole block and one filled block. An empty input
    // leaves the hash as it was.
    const size_t whole = data.size() / aes_block_size;
    absorb_blocks_(hash, data.data(), whole, table_);
    if (const byte_view rest = data.subspan(whole * aes_block_size); !rest.empty()) {
      aes_block last{};
      std::ranges::copy(rest, last.begin());
      absorb_blocks_(hash, last.data(), 1, table_);
    }
  }

  // The order of additional data, ciphertext and length block is fixed by GCM. Callers must pass
  // ciphertext, which is why seal calls this after the keystream and open before it.
  aes_block tag_of(const gcm_nonce& nonce, byte_view aad, byte_view ciphertext) const {
    aes_block bit_lengths;
    byte_writer out{bit_lengths};
    // Lengths are in bits and without the zero filling, so inputs that differ only in trailing
    // zeros get different tags. For 8 and 48 bytes the two words are 64 and 384.
    out.u64_be(8 * aad.size());
    out.u64_be(8 * ciphertext.size());

    aes_block hash{};
    absorb(hash, aad);
    absorb(hash, ciphertext);
    absorb(hash, bit_lengths);
    // Masks the hash with the block for counter 1, which apply_keystream does not use for data
    // because it starts at 2.
    xor_bytes(hash.data(), hash.data(), keystream(nonce, tag_counter).data(), hash.size());
    return hash;
  }

  secret<ghash_table> table_{};
  aes_block_cipher<KeySize> aes_;
  void (*const absorb_blocks_)(aes_block&, const uint8_t*, size_t, const ghash_table&);
};

}  // namespace

std::unique_ptr<gcm_cipher> crypto_gcm_128_create(uint32_t capabilities) {
  return std::make_unique<crypto_gcm<aes_128_key_size>>(capabilities);
}

std::unique_ptr<gcm_cipher> crypto_gcm_256_create(uint32_t capabilities) {
  return std::make_unique<crypto_gcm<aes_256_key_size>>(capabilities);
}

}  // namespace zarko
