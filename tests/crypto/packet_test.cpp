// Cipher objects and their packets, through the interface table.
#include <openssl/rand.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>

#include "crypto/interface/key_files.h"
#include "crypto/src/cipher.h"
#include "tests/crypto/fixture.h"

namespace zarko::test {
namespace {

constexpr auto salsa = ZUVO_CRYPTO_CIPHER_SALSA20_12_256;
constexpr auto gcm_128 = ZUVO_CRYPTO_CIPHER_AES_GCM_128;
constexpr auto gcm_256 = ZUVO_CRYPTO_CIPHER_AES_GCM_256;

void start_ciphers(uint32_t cpu = aes_ni_cpu) {
  start_crypto(cpu);
  ASSERT_OK(zuvo_crypto_fips_mode_set_fn(false));
}

// The id doubles as the seed, so two calls with one id give the same key. That is how a sender and
// a receiver come to share it.
bytes key_for(eZUVO_CRYPTO_CIPHER_ID id) { return random_bytes(id == gcm_128 ? 16 : 32, id); }

// As the session set-up programs an object from the negotiation.
sZUVO_CRYPTO_CIPHER& keyed_cipher(eZUVO_CRYPTO_CIPHER_ID id, const bytes& key,
                                  uint32_t salt = 0x12345678) {
  // A new object already has random values of its own. The three setters fill its legacy set, and
  // the switch at the end makes that set the live one, so packets carry this SPI and start from
  // this salt.
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(id);
  EXPECT_OK(zuvo_crypto_cipher_legacy_spi_set_fn(cipher, 0x0A0B0C0D));
  EXPECT_OK(zuvo_crypto_cipher_legacy_salt_set_fn(cipher, salt));
  EXPECT_OK(zuvo_crypto_cipher_legacy_key_set_fn(cipher, key));
  EXPECT_OK(zuvo_crypto_cipher_csps_use_legacy_fn(cipher, true));
  return cipher;
}

// An empty payload is enough to get a header, whose 16 bytes are 32 hex digits. Each call uses up
// one sequence number and one IV, so the order of calls matters to the tests that compare headers.
std::string next_header(sZUVO_CRYPTO_CIPHER& cipher) {
  return to_hex(protect(cipher, {})).substr(0, 2 * esp_header_size);
}

bytes blob_of(const sZUVO_CRYPTO_CIPHER& cipher) {
  // Roomy enough for each kind of blob: 32 bytes for AES-128 and 48 for the two ciphers with
  // 32-byte keys. The call reports the length it used.
  bytes blob(64);
  uint32_t length = 0;
  EXPECT_OK(zuvo_crypto_cipher_csps_get_fn(cipher, blob, length));
  blob.resize(length);
  return blob;
}

// Runs each TEST_P below once per capability word, with the library started anew on that word and
// FIPS mode settled as off, without which no cipher can be created.
class each_cpu : public testing::TestWithParam<uint32_t> {
  void SetUp() override { start_ciphers(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(packets, each_cpu, testing::ValuesIn(every_cpu()));

TEST_P(each_cpu, a_packet_opens_only_under_its_key) {
  for (const auto id : {salsa, gcm_128, gcm_256}) {
    sZUVO_CRYPTO_CIPHER& sender = keyed_cipher(id, key_for(id));
    sZUVO_CRYPTO_CIPHER& receiver = keyed_cipher(id, key_for(id));
    // Both steps end exactly on 1568. Salsa takes any length, and 49 is odd, so part blocks of
    // many sizes come up; GCM gets whole 16-byte blocks, 112 being seven of them.
    for (uint32_t size = 0; size <= 1568; size += id == salsa ? 49 : 112) {
      const bytes payload = random_bytes(size, size);
      const bytes packet = protect(sender, payload);
      // A header of 16 bytes goes before the payload. Salsa adds a trailer of 4 after it, GCM a
      // tag of 16.
      EXPECT_EQ(packet.size(), size + (id == salsa ? 20 : 32));
      EXPECT_EQ(opened(receiver, packet), payload);
      // The new object holds a random key, so the same packet has to be refused.
      EXPECT_FALSE(opened(new_cipher(id), packet));
    }
  }
}

TEST_P(each_cpu, gcm_refuses_any_flipped_bit) {
  for (const auto id : {gcm_128, gcm_256}) {
    sZUVO_CRYPTO_CIPHER& cipher = new_cipher(id);
    const bytes packet = protect(cipher, random_bytes(32, 1));
    for (size_t bit = 0; bit < 8 * packet.size(); ++bit) {
      bytes damaged = packet;
      // Bit 13, for example, is bit 5 of byte 1. The packet has 16 + 32 + 16 = 64 bytes, so 512
      // bits are tried, those of header and tag among them.
      damaged[bit / 8] ^= 1 << bit % 8;
      ASSERT_FALSE(opened(cipher, damaged)) << bit;
    }
    EXPECT_TRUE(opened(cipher, packet));
  }
}

TEST_P(each_cpu, bad_lengths_and_alignments_get_a_status) {
  constexpr eZUVO_ERR ok = ZUVO_SUCCESS, failure = ZUVO_ERR_FAILURE,
                      invalid = ZUVO_ERR_INVALID_PARAM;
  // The length counts header and payload, and room is what the buffer has left after them for the
  // tag or trailer. A GCM row with 32 bytes and room for 15 is one short of the tag; a Salsa row
  // with 19 and 3 is one short of the trailer. An offset moves the buffer off its alignment while
  // the length stays acceptable. For Salsa the check takes 1616 bytes and turns 1617 away by
  // length, while opening still tries those.
  const struct {
    eZUVO_CRYPTO_CIPHER_ID id;
    uint32_t offset, length, room;
    eZUVO_ERR protect, open, check;
  } cases[] = {
      {gcm_128, 0, 0, 32, invalid, failure, failure},
      {gcm_128, 0, 8, 0, invalid, invalid, invalid},
      {gcm_128, 0, 16, 16, ok, failure, failure},
      {gcm_128, 0, 32, 15, invalid, failure, failure},
      {gcm_256, 0, 40, 16, invalid, invalid, invalid},
      {gcm_256, 2, 48, 16, invalid, invalid, invalid},
      {salsa, 0, 15, 16, invalid, invalid, invalid},
      {salsa, 0, 16, 4, ok, failure, failure},
      {salsa, 0, 19, 3, invalid, failure, failure},
      {salsa, 1, 40, 4, invalid, invalid, invalid},
      {salsa, 0, 1616, 4, ok, failure, failure},
      {salsa, 0, 1617, 4, ok, failure, invalid},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    sZUVO_CRYPTO_CIPHER& cipher = new_cipher(row.id);
    bytes storage(row.offset + row.length + row.room);
    const byte_span buffer = byte_span{storage}.subspan(row.offset);
    uint32_t length = row.length;
    EXPECT_EQ(zuvo_crypto_esp_packet_authenticate_fn(cipher, buffer.first(length)), row.check);
    EXPECT_EQ(zuvo_crypto_esp_packet_decrypt_fn(cipher, buffer, length), row.open);
    // Protecting comes last because it writes to the buffer and the length when it succeeds, and
    // the two calls above must see the zeros.
    EXPECT_EQ(zuvo_crypto_esp_packet_encrypt_fn(cipher, buffer, length), row.protect);
    // The next multiple of 16 above the buffer's size: 32 gives 48, and 47 gives 48 too. The
    // length is thus well aligned and can only be refused for reaching past the buffer.
    length = (buffer.size() + 16) / 16 * 16;
    EXPECT_EQ(zuvo_crypto_esp_packet_decrypt_fn(cipher, buffer, length), invalid);
  }
}

// Computed with Nettle: the nonce is 12345678 02345678 12345678, the additional data 8 bytes.
TEST_P(each_cpu, a_gcm_packet_on_the_wire) {
  sZUVO_CRYPTO_CIPHER& cipher = keyed_cipher(gcm_128, hex("000102030405060708090a0b0c0d0e0f"));
  // The result is 16 bytes of header in the clear, 16 of ciphertext and 16 of tag. The object is
  // new, so its sequence number is 0 and its IV is the first one made from the salt.
  EXPECT_EQ(protect(cipher, bytes_of("sixteen bytes ok")),
            hex("0a0b0c0d 00000000 02345678 12345678 6d2b2e4d50fadf9c909220c9fb19d2fe "
                "d23584df2a33590e15d0992478b63dd0"));
  sZUVO_CRYPTO_CIPHER& longer = keyed_cipher(
      gcm_256, hex("000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f"));
  EXPECT_EQ(protect(longer, bytes_of("thirty-two bytes, for a long key")),
            hex("0a0b0c0d 00000000 02345678 12345678 "
                "0b2e30cd93c934d79c69906bbd112e97b810e0e773722b3adcd3565100b816e7 "
                "bad761050d2113e4458ee4ae958aadd1"));
}

TEST_P(each_cpu, a_salsa_packet_on_the_wire) {
  const bytes key = key_for(salsa);
  const bytes payload = random_bytes(100, 1);
  const bytes header = hex("0a0b0c0d 00000000 02345678 12345678");
  bytes body = joined(payload, bytes_of("ZRKO"));
  // Builds the expected body independently with libsodium: the plain trailer is appended first and
  // enciphered together with the payload, and the nonce is the IV in the last 8 bytes of the
  // header. The header itself stays in the clear.
  crypto_stream_salsa2012_xor(body.data(), body.data(), body.size(), &header[8], key.data());
  EXPECT_EQ(protect(keyed_cipher(salsa, key), payload), joined(header, body));
}

// The two ends of a session may run on different processors. OpenSSL's packets, where SSSE3 stands
// in for AES-NI, are the own implementation's byte for byte, and each end opens the other's.
TEST(packets, openssl_and_the_own_gcm_open_each_others_packets) {
  std::vector<bytes> payloads;
  for (uint32_t size = 0; size <= 1584; size += 176) payloads.push_back(random_bytes(size, size));
  std::map<eZUVO_CRYPTO_CIPHER_ID, std::vector<bytes>> sent_before;
  start_crypto();
  // Three rounds cover both directions: the second opens OpenSSL's packets with the library's own
  // code, the third opens those of the own code with OpenSSL.
  for (const auto& [cpu, maker] : {std::pair{ssse3_cpu, "OpenSSL"}, std::pair{plain_cpu, "Zarko"},
                                   std::pair{ssse3_cpu, "OpenSSL"}}) {
    SCOPED_TRACE(maker);
    ASSERT_OK(zuvo_crypto_exit_fn());
    init_library(cpu);
    ASSERT_OK(zuvo_crypto_fips_mode_set_fn(false));
    for (const auto id : {gcm_128, gcm_256}) {
      // New objects with the same key, salt and SPI start again at number 0 and the same IV in
      // each round. Without that the packets of two rounds could not be equal.
      sZUVO_CRYPTO_CIPHER& sender = keyed_cipher(id, key_for(id));
      sZUVO_CRYPTO_CIPHER& receiver = keyed_cipher(id, key_for(id));
      ASSERT_STREQ(sender.implementation->maker(), maker);
      std::vector<bytes> sent;
      sent.reserve(payloads.size());
      for (const bytes& payload : payloads) sent.push_back(protect(sender, payload));
      // Empty in the first round, so nothing is compared then. It refers to the map entry itself,
      // which is why the entry is overwritten only after the last use of it.
      const std::vector<bytes>& before = sent_before[id];
      if (!before.empty()) {
        EXPECT_EQ(sent, before);
      }
      for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(opened(receiver, before[i]), payloads[i]);
      sent_before[id] = sent;
    }
  }
}

TEST(packets, salsa_notices_only_a_changed_iv_or_trailer) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(salsa);
  const bytes packet = protect(cipher, bytes(8));
  for (size_t i = 0; i < packet.size(); ++i) {
    bytes damaged = packet;
    damaged[i] ^= 1;
    // Bytes 0 to 7 hold SPI and number, which do not enter the keystream. Bytes 8 to 15 are the
    // IV: a change there garbles everything, the trailer included. A flipped bit in the payload,
    // 16 to 23, only flips the same bit of the plaintext. Bytes 24 to 27 are the trailer that is
    // compared.
    EXPECT_EQ(opened(cipher, damaged).has_value(), i < 8 || (i >= 16 && i < 24)) << i;
  }
}

TEST(packets, headers_count_and_step_the_iv_register) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& cipher = keyed_cipher(gcm_128, key_for(gcm_128));
  EXPECT_EQ(next_header(cipher), "0a0b0c0d000000000234567812345678");
  // The IV moves left by one bit per packet: 0234567812345678 becomes 0468acf02468acf0, then
  // 08d159e048d159e0. It starts as the salt twice over, the first copy without its top four bits.
  EXPECT_EQ(next_header(cipher), "0a0b0c0d000000010468acf02468acf0");
  EXPECT_EQ(next_header(cipher), "0a0b0c0d0000000208d159e048d159e0");

  // A refused packet uses up its number and its IV; here the feedback came from the top bit.
  EXPECT_THAT(protect(cipher, bytes(24)), testing::IsEmpty());
  // The number jumps from 2 to 4. Two shifts of 08d159e048d159e0 give 2345678123456780; with the
  // top four bits cut off and a one fed in at the bottom each time, that is 0345678123456783.
  EXPECT_EQ(next_header(cipher), "0a0b0c0d000000040345678123456783");

  ASSERT_OK(zuvo_crypto_cipher_legacy_salt_set_fn(cipher, 0x80000001));
  ASSERT_OK(zuvo_crypto_cipher_legacy_spi_set_fn(cipher, 0x80000100));
  // A new salt restarts the IV but not the sequence number, which goes on to 5. The SPI 80000100
  // appears without its top bit.
  EXPECT_EQ(next_header(cipher), "00000100000000050000000180000001");
  EXPECT_EQ(next_header(cipher), "00000100000000060000000300000003");

  ASSERT_OK(zuvo_crypto_cipher_spi_set_fn(cipher, 0x777));
  ASSERT_OK(zuvo_crypto_cipher_csps_use_legacy_fn(cipher, false));
  // The number goes on to 7, so both sets of an object share one count. The other set's salt is
  // random, and the IV is therefore left out of the comparison.
  EXPECT_THAT(next_header(cipher), testing::StartsWith("0000077700000007"));
}

TEST(packets, the_algorithm_test_keeps_the_header_and_takes_whole_words) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& cipher = keyed_cipher(gcm_128, key_for(gcm_128));
  bytes packet(52, 0x55);
  // 34 is no multiple of 4 and is refused; 36, a header and 20 bytes, is taken although 20 is no
  // multiple of 16. The tag then makes 52.
  uint32_t length = 34;
  EXPECT_EQ(zuvo_crypto_esp_pkt_encrypt_algo_test_fn(cipher, packet, length),
            ZUVO_ERR_INVALID_PARAM);
  length = 36;
  ASSERT_OK(zuvo_crypto_esp_pkt_encrypt_algo_test_fn(cipher, packet, length));
  EXPECT_EQ(length, 52u);
  EXPECT_EQ(to_hex(byte_view{packet}.first(16)), std::string(32, '5'));
  // The next number is 2: the refused call and the successful one each used one up, although
  // neither wrote it into the caller's header.
  EXPECT_THAT(next_header(cipher), testing::StartsWith("0a0b0c0d00000002"));
}

TEST(packets, the_newest_object_with_the_live_spi_is_found) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& older = keyed_cipher(gcm_128, key_for(gcm_128));
  sZUVO_CRYPTO_CIPHER& newer = keyed_cipher(salsa, key_for(salsa));
  sZUVO_CRYPTO_CIPHER* found = nullptr;
  const auto find = [&] { return zuvo_crypto_esp_packet_handle_get_fn(hex("0a0b0c0d"), found); };
  EXPECT_OK(find());
  EXPECT_EQ(found, &newer);
  // The search looks at the live set alone. Once the newer object has left its legacy set, its
  // legacy SPI no longer counts and the older object comes up.
  ASSERT_OK(zuvo_crypto_cipher_csps_use_legacy_fn(newer, false));
  EXPECT_OK(find());
  EXPECT_EQ(found, &older);
  ASSERT_OK(zuvo_crypto_cipher_delete_fn(&older));
  EXPECT_EQ(find(), ZUVO_ERR_NOT_FOUND);
  // A failed search clears the pointer, which until now held the deleted object.
  EXPECT_EQ(found, nullptr);
}

TEST(cipher_objects, refuse_reserved_spis_and_wrong_sizes) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(gcm_128);
  EXPECT_OK(zuvo_crypto_cipher_spi_set_fn(cipher, 256));
  EXPECT_EQ(zuvo_crypto_cipher_spi_set_fn(cipher, 255), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_crypto_cipher_legacy_spi_set_fn(cipher, 255), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_crypto_cipher_spi_get_fn(cipher), 256u);

  EXPECT_EQ(zuvo_crypto_cipher_legacy_key_set_fn(cipher, bytes(32)), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_crypto_cipher_legacy_key_get_fn(cipher).size(), 16u);

  // One byte short of the 32 that a blob of this cipher needs.
  bytes too_small(31);
  uint32_t length = 0;
  EXPECT_EQ(zuvo_crypto_cipher_csps_get_fn(cipher, too_small, length), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_crypto_cipher_csps_set_fn(new_cipher(salsa), blob_of(cipher)),
            ZUVO_ERR_INVALID_PARAM);

  sZUVO_CRYPTO_CIPHER* none = nullptr;
  EXPECT_EQ(zuvo_crypto_cipher_create_fn(eZUVO_CRYPTO_CIPHER_ID{3}, none), ZUVO_ERR_INVALID_PARAM);
}

// Processors as they identify themselves. AES-GCM goes to OpenSSL wherever its AES indexes no
// memory by secret bytes; the own is left to processors with neither AES-NI nor SSSE3.
TEST(cipher_objects, hold_the_gcm_of_openssl_with_aes_ni_or_ssse3) {
  const struct {
    platform::cpu_features cpu;
    const char* gcm;
  } cases[] = {
      {{}, "Zarko"},
      {{.sse2 = true}, "Zarko"},
      {{.sse2 = true, .sse3 = true}, "Zarko"},
      {{.sse2 = true, .sse3 = true, .ssse3 = true}, "OpenSSL"},
      {{.sse2 = true, .sse3 = true, .ssse3 = true, .sse4_1 = true, .sse4_2 = true}, "OpenSSL"},
      {{.sse2 = true, .aes_ni = true}, "OpenSSL"},
      {{.sse2 = true, .sse3 = true, .ssse3 = true, .aes_ni = true, .avx2 = true}, "OpenSSL"},
  };
  start_crypto();
  for (const auto& row : cases) {
    const uint32_t word = cpu_capabilities_of(row.cpu);
    SCOPED_TRACE(word);
    // The capability word is taken at init, so the library has to be closed and started again for
    // each row.
    ASSERT_OK(zuvo_crypto_exit_fn());
    init_library(word);
    ASSERT_OK(zuvo_crypto_fips_mode_set_fn(false));
    EXPECT_STREQ(new_cipher(gcm_128).implementation->maker(), row.gcm);
    EXPECT_STREQ(new_cipher(gcm_256).implementation->maker(), row.gcm);
    EXPECT_STREQ(new_cipher(salsa).implementation->maker(), "Zarko");
  }
  EXPECT_TRUE(log_contains("crypto_create: select Zarko cipher implementation"));
  EXPECT_TRUE(log_contains("crypto_create: select OpenSSL cipher implementation"));
}

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int mostly_zeros(unsigned char* out, int count) {
  static int calls = 0;
  std::fill_n(out, count, 0);
  // Four calls in a row give zeros and the fifth ends in a one, so a loop that draws until it gets
  // something other than zero does end. The count must be at least 1.
  out[count - 1] = ++calls % 5 == 0;
  return 1;
}

TEST(cipher_objects, never_start_with_a_zero_salt_or_a_reserved_spi) {
  start_ciphers();
  // Static because OpenSSL keeps the pointer. The source stays replaced for the rest of the
  // process.
  static const RAND_METHOD poor_source{.bytes = mostly_zeros};
  ASSERT_EQ(RAND_set_rand_method(&poor_source), 1);
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(salsa);
  EXPECT_NE(zuvo_crypto_cipher_legacy_salt_get_fn(cipher), 0u);
  EXPECT_THAT(next_header(cipher), testing::EndsWith("0000000100000001"));
  EXPECT_GE(zuvo_crypto_cipher_spi_get_fn(cipher), 256u);
  EXPECT_GE(zuvo_crypto_cipher_legacy_spi_get_fn(cipher), 256u);
}

TEST(blobs, open_the_packets_of_their_exporter) {
  start_ciphers();
  for (const auto id : {salsa, gcm_128, gcm_256}) {
    sZUVO_CRYPTO_CIPHER& sender = new_cipher(id);
    sZUVO_CRYPTO_CIPHER& receiver = new_cipher(id);
    // SPI and salt take 4 bytes each. With a key of 16 or 32 that makes 24 or 40, rounded up to
    // whole AES blocks: 32 or 48.
    EXPECT_EQ(blob_of(sender).size(), id == gcm_128 ? 32u : 48u);
    ASSERT_OK(zuvo_crypto_cipher_csps_set_fn(receiver, blob_of(sender)));
    // Compared before any other packet is sent, while both objects stand at number 0 and at the
    // first IV of the shared salt.
    EXPECT_EQ(next_header(receiver), next_header(sender));
    EXPECT_EQ(opened(receiver, protect(sender, bytes(48, 9))), bytes(48, 9));
  }
}

TEST(blobs, leave_the_header_of_a_live_legacy_set_alone) {
  start_ciphers();
  sZUVO_CRYPTO_CIPHER& sender = new_cipher(gcm_256);
  sZUVO_CRYPTO_CIPHER& receiver = keyed_cipher(gcm_256, key_for(gcm_256));
  ASSERT_OK(zuvo_crypto_cipher_csps_set_fn(receiver, blob_of(sender)));
  // The header still shows the legacy SPI, number 0 and the IV of the legacy salt. That the
  // exporter's packet opens next shows that the import did take effect.
  EXPECT_EQ(next_header(receiver), "0a0b0c0d000000000234567812345678");
  EXPECT_TRUE(opened(receiver, protect(sender, bytes(16))));
}

// Each block of the blob is the ciphertext of FIPS-197's AES-256 example.
TEST(blobs, are_wrapped_in_ecb_under_the_key_of_the_machine_or_a_random_one) {
  const bytes blob = hex("8ea2b7ca516745bfeafc49904b496089 8ea2b7ca516745bfeafc49904b496089");
  // Each import gets a library started afresh, so that the key file counts as it stands at that
  // moment. The exit destroys earlier ciphers: a reference returned here is good only until the
  // next call.
  const auto import_after_restart = [&]() -> sZUVO_CRYPTO_CIPHER& {
    EXPECT_OK(zuvo_crypto_exit_fn());
    init_library(aes_ni_cpu);
    EXPECT_OK(zuvo_crypto_fips_mode_set_fn(false));
    sZUVO_CRYPTO_CIPHER& cipher = new_cipher(gcm_128);
    EXPECT_OK(zuvo_crypto_cipher_csps_set_fn(cipher, blob));
    return cipher;
  };
  start_ciphers();
  const std::string without_key = next_header(import_after_restart());
  write_private_file(key_file_path(wrapping_key_file), "too short");
  // A file of the wrong length is not used in part. A random key takes its place, new at each
  // start, so the same blob comes out differently.
  EXPECT_NE(next_header(import_after_restart()), without_key);
  EXPECT_TRUE(log_contains("wrapping_key.aes is not 32 bytes long"));

  const std::string key{
      text_of(hex("000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f"))};
  write_private_file(key_file_path(wrapping_key_file), key);
  sZUVO_CRYPTO_CIPHER& cipher = import_after_restart();
  // Each block opens to 00112233445566778899aabbccddeeff. The first four bytes are the SPI, the
  // next four the salt 44556677, from which the IV 0455667744556677 follows.
  const std::string under_key = "00112233000000000455667744556677";
  EXPECT_EQ(next_header(cipher), under_key);
  EXPECT_EQ(blob_of(cipher), blob);
  // The cipher's key lies across the two blocks: the last 8 bytes of the first, then the first 8
  // of the second.
  EXPECT_TRUE(opened(keyed_cipher(gcm_128, hex("8899aabbccddeeff0011223344556677"), 0x44556677),
                     protect(cipher, bytes(16))));

  // A key that others may read is refused, as ssh refuses such a private key.
  write_file(key_file_path(wrapping_key_file), key);
  EXPECT_NE(next_header(import_after_restart()), under_key);
  EXPECT_TRUE(log_contains("refused " + key_file_path(wrapping_key_file) +
                           ": its permissions 0644 are too open"));

  // So is one that another user than this process's or root could have put there.
  write_private_file(key_file_path(wrapping_key_file), key);
  constexpr uid_t another_user = 65534;
  // Giving a file away takes privileges. Without them the test ends here, with the checks above
  // already done.
  if (chown(key_file_path(wrapping_key_file).c_str(), another_user, another_user) != 0) {
    GTEST_SKIP() << "this user may not give a file to another: " << std::strerror(errno);
  }
  EXPECT_NE(next_header(import_after_restart()), under_key);
  EXPECT_TRUE(
      log_contains("refused " + key_file_path(wrapping_key_file) +
                   ": it belongs to user 65534, who is neither this process's user nor root"));
  for (const uid_t owner : {geteuid(), uid_t{0}}) {
    ASSERT_EQ(chown(key_file_path(wrapping_key_file).c_str(), owner, owner), 0);
    EXPECT_EQ(next_header(import_after_restart()), under_key) << "owned by " << owner;
  }
}

}  // namespace
}  // namespace zarko::test
