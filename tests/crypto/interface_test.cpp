// The life cycle of the interface table, and FIPS mode.
#include <openssl/core_dispatch.h>
#include <openssl/provider.h>

#include <map>

#include "crypto/src/library.h"
#include "testbed/session/process.h"
#include "tests/crypto/fixture.h"

namespace zarko::test {
namespace {

eZUVO_ERR try_to_create(eZUVO_CRYPTO_CIPHER_ID id) {
  sZUVO_CRYPTO_CIPHER* cipher = nullptr;
  return zuvo_crypto_cipher_create_fn(id, cipher);
}

TEST(interface, opens_and_closes) {
  start_log();
  // Starts as true so that the check after the refused query proves the query wrote false.
  bool supported = true;
  EXPECT_EQ(zuvo_crypto_interface_close(), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_crypto_interface_get_aes256gcm_supported(supported), ZUVO_ERR_NOT_READY);
  EXPECT_FALSE(supported);
  EXPECT_OK(zuvo_crypto_exit_fn());
  EXPECT_TRUE(log_contains("zuvo_crypto_exit_fn: Crypto interface not initialized yet!"));

  ASSERT_OK(zuvo_crypto_interface_init(false));
  // The second init reports success but binds nothing anew: it asks for FIPS, yet the slot below
  // is still not the EVP function that a FIPS init puts there.
  EXPECT_OK(zuvo_crypto_interface_init(true));
  EXPECT_NE(crypto_interface_table.SHA256_Init_slot, &openssl_evp_sha256_init);
  EXPECT_OK(zuvo_crypto_interface_get_aes256gcm_supported(supported));
  EXPECT_TRUE(supported);
  EXPECT_EQ(ENGINE_cleanup_fn(), 0);

  EXPECT_OK(zuvo_crypto_interface_close());
  EXPECT_EQ(zuvo_crypto_interface_close(), ZUVO_ERR_NOT_READY);
}

PEER(wrapper_too_early) {
  start_log();
  // Has to go out before the wrapper call, which ends this process; the parent finds the log by
  // this path.
  say(zuvo_event_get_log_file_path());
  zuvo_crypto_self_test_fn();
}

TEST(interface, a_wrapper_called_too_early_is_fatal) {
  process peer = start_peer("wrapper_too_early");
  const std::string log_path = peer.hear().value();
  // A death by signal counts as 128 plus the signal's number, so 134 for SIGABRT. Waiting first
  // also means that the log is complete when it is read.
  EXPECT_EQ(peer.wait(), 128 + SIGABRT);
  const std::string log = read_file(log_path);
  EXPECT_THAT(log,
              testing::HasSubstr("zuvo_crypto_self_test_fn: Crypto interface not initialized"));
  EXPECT_THAT(log, testing::HasSubstr("Assert at function zuvo_crypto_self_test_fn"));
}

TEST(interface, both_sha256_bindings_give_the_same_digest) {
  for (const bool fips : {false, true}) {
    ASSERT_OK(zuvo_crypto_interface_init(fips));
    EXPECT_EQ(crypto_interface_table.SHA256_Init_slot == &openssl_evp_sha256_init, fips);
    SHA256_CTX context;
    bytes digest(SHA256_DIGEST_LENGTH);
    // The message "abc" comes in two pieces, so the context has to carry the first byte over to
    // the second update.
    EXPECT_TRUE(SHA256_Init_fn(&context) && SHA256_Update_fn(&context, "a", 1) &&
                SHA256_Update_fn(&context, "bc", 2) && SHA256_Final_fn(digest.data(), &context));
    EXPECT_EQ(to_hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Without this close the second round would keep the first binding, as an init on an open
    // table changes nothing.
    ASSERT_OK(zuvo_crypto_interface_close());
  }
}

TEST(fips, the_mode_is_set_once_and_before_any_cipher) {
  start_crypto();
  EXPECT_OK(zuvo_crypto_self_test_fn());
  EXPECT_EQ(zuvo_crypto_fips_mode_get_fn(), ZUVO_CRYPTO_FIPS_MODE_UNSET);
  EXPECT_EQ(try_to_create(ZUVO_CRYPTO_CIPHER_AES_GCM_128), ZUVO_ERR_NOT_READY);
  EXPECT_OK(zuvo_crypto_fips_mode_set_fn(false));
  EXPECT_EQ(zuvo_crypto_fips_mode_set_fn(true), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_crypto_fips_mode_get_fn(), ZUVO_CRYPTO_FIPS_MODE_DISABLED);
  EXPECT_OK(try_to_create(ZUVO_CRYPTO_CIPHER_SALSA20_12_256));

  ASSERT_OK(zuvo_crypto_exit_fn());
  // The Salsa cipher made above was not deleted, so the exit itself has to empty the list. A
  // reference to a cipher does not outlive it.
  EXPECT_TRUE(crypto_library->ciphers.empty());
}

TEST(fips, without_a_provider_it_fails_and_breaks_nothing) {
  // Done before the mode is set, since that is when OpenSSL goes looking for the provider's
  // module.
  OSSL_PROVIDER_set_default_search_path(nullptr, root().c_str());
  start_crypto();
  EXPECT_EQ(zuvo_crypto_fips_mode_set_fn(true), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(log_contains("OpenSSL FIPS_mode_set() failed!"));
  EXPECT_EQ(zuvo_crypto_fips_mode_get_fn(), ZUVO_CRYPTO_FIPS_MODE_FAILED);
  EXPECT_EQ(try_to_create(ZUVO_CRYPTO_CIPHER_AES_GCM_128), ZUVO_ERR_NOT_READY);

  // A failed attempt does not settle the mode as a successful one does: false may still be chosen,
  // and ciphers can be made after that.
  ASSERT_OK(zuvo_crypto_fips_mode_set_fn(false));
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(ZUVO_CRYPTO_CIPHER_AES_GCM_128);
  EXPECT_TRUE(opened(cipher, protect(cipher, bytes(16))));
}

// OpenSSL is handed pointers into these vectors, so they must neither die nor grow once the
// provider is in use.
immortal<std::map<int, std::vector<OSSL_ALGORITHM>>> algorithms;  // by operation

// Debian has no fips provider. This one offers the default provider's ciphers and generators under
// the property that FIPS mode asks for.
struct stand_in_provider {
  static const OSSL_ALGORITHM* query(void*, int operation, int* no_cache) {
    *no_cache = 0;
    const auto found = algorithms->find(operation);
    return found == algorithms->end() ? nullptr : found->second.data();
  }

  static int init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** context) {
    // Static because OpenSSL goes on using the table after init returns. The borrowed
    // implementations expect the context of the provider they come from, so the default provider's
    // context is passed on as this one's.
    static const OSSL_DISPATCH functions[] = {
        {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(query)}, {}};
    *out = functions;
    *context = OSSL_PROVIDER_get0_provider_ctx(real);
    return 1;
  }

  static void install() {
    real = OSSL_PROVIDER_load(nullptr, "default");
    for (const int operation : {OSSL_OP_CIPHER, OSSL_OP_RAND}) {
      int no_cache = 0;
      std::vector<OSSL_ALGORITHM>& list = (*algorithms)[operation];
      for (auto* each = OSSL_PROVIDER_query_operation(real, operation, &no_cache);
           each->algorithm_names; ++each) {
        list.push_back({each->algorithm_names, "fips=yes", each->implementation});
      }
      // The empty entry ends the list; OpenSSL gets no count and reads until an entry without
      // names.
      list.emplace_back();
    }
    // This registers init under the name without running it. It runs when "fips" is loaded, and by
    // then the real provider and the lists must be in place.
    ASSERT_EQ(OSSL_PROVIDER_add_builtin(nullptr, "fips", init), 1);
  }

  static inline OSSL_PROVIDER* real = nullptr;
};

TEST(fips, with_a_provider_only_the_gcm_of_openssl_is_left) {
  stand_in_provider::install();
  // With this capability word and no FIPS mode the library picks its own GCM, so the maker below
  // shows that the mode outweighs the processor.
  start_crypto(plain_cpu);
  ASSERT_OK(zuvo_crypto_fips_mode_set_fn(true));
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 1);
  EXPECT_EQ(try_to_create(ZUVO_CRYPTO_CIPHER_SALSA20_12_256), ZUVO_ERR_INVALID_PARAM);
  sZUVO_CRYPTO_CIPHER& cipher = new_cipher(ZUVO_CRYPTO_CIPHER_AES_GCM_256);
  EXPECT_STREQ(cipher.implementation->maker(), "OpenSSL");
  EXPECT_TRUE(opened(cipher, protect(cipher, bytes(16))));
  EXPECT_TRUE(log_contains("select OpenSSL cipher implementation"));
}

TEST(fips, openssl_already_in_fips_mode_is_left_as_it_is) {
  stand_in_provider::install();
  ASSERT_NE(OSSL_PROVIDER_load(nullptr, "fips"), nullptr);
  ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
  start_crypto(aes_ni_cpu);
  ASSERT_OK(zuvo_crypto_fips_mode_set_fn(true));
  EXPECT_TRUE(log_contains("FIPS mode already enabled"));
  EXPECT_EQ(zuvo_crypto_fips_mode_get_fn(), ZUVO_CRYPTO_FIPS_MODE_ENABLED);
  EXPECT_EQ(try_to_create(ZUVO_CRYPTO_CIPHER_SALSA20_12_256), ZUVO_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace zarko::test
