/*
 * Forwards to OpenSSL, does nothing, or runs SHA-256 on an EVP digest whose pointer sits at the
 * start of the caller's SHA256_CTX. A successful init allocates a digest that only final frees, so
 * skipping final leaks it.
 */
#include "crypto/interface/shims.h"

#include <openssl/ssl.h>

#include <cstring>

namespace zarko {
namespace {

EVP_MD_CTX* held_by(const SHA256_CTX* context) {
  EVP_MD_CTX* digest = nullptr;
  std::memcpy(&digest, context, sizeof(EVP_MD_CTX*));
  return digest;
}

void hold(SHA256_CTX* context, EVP_MD_CTX* digest) {
  std::memcpy(context, &digest, sizeof(EVP_MD_CTX*));
}

}  // namespace

int SSL_library_init_shim() { return SSL_library_init(); }
void SSL_load_error_strings_shim() { SSL_load_error_strings(); }

// Reset frees what the context holds, so the context must already be a valid one, even for init.
int EVP_CIPHER_CTX_init_shim(EVP_CIPHER_CTX* context) { return EVP_CIPHER_CTX_reset(context); }
int EVP_CIPHER_CTX_cleanup_shim(EVP_CIPHER_CTX* context) { return EVP_CIPHER_CTX_reset(context); }

int CRYPTO_num_locks_shim() { return CRYPTO_num_locks(); }
void CRYPTO_set_locking_callback_shim(void (*)(int, int, const char*, int)) {}
void CRYPTO_set_id_callback_shim(unsigned long (*)()) {}
void CRYPTO_cleanup_all_ex_data_shim() {}

int openssl_evp_sha256_init(SHA256_CTX* context) {
  EVP_MD_CTX* digest = EVP_MD_CTX_create();
  if (digest != nullptr && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_destroy(digest);
    digest = nullptr;
  }
  // After a failure this stores null, which makes update and final return 0 instead of following
  // stale bytes.
  hold(context, digest);
  return digest != nullptr;
}

int openssl_evp_sha256_update(SHA256_CTX* context, const void* data, size_t length) {
  EVP_MD_CTX* const digest = held_by(context);
  return digest != nullptr && EVP_DigestUpdate(digest, data, length) == 1;
}

int openssl_evp_sha256_final(unsigned char* digest, SHA256_CTX* context) {
  EVP_MD_CTX* const held = held_by(context);
  const bool done = held != nullptr && EVP_DigestFinal(held, digest, nullptr) == 1;
  EVP_MD_CTX_destroy(held);
  // A second final then finds null and returns 0 instead of freeing the digest twice.
  hold(context, nullptr);
  return done;
}

}  // namespace zarko
