// Functions for the slots that OpenSSL 3 has turned into macros or dropped, and SHA-256 through
// EVP.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace zarko {

int SSL_library_init_shim();
void SSL_load_error_strings_shim();

int EVP_CIPHER_CTX_init_shim(EVP_CIPHER_CTX* context);
int EVP_CIPHER_CTX_cleanup_shim(EVP_CIPHER_CTX* context);

// OpenSSL 3 locks and cleans up by itself. It asks for one lock and never calls these callbacks.
int CRYPTO_num_locks_shim();
void CRYPTO_set_locking_callback_shim(void (*callback)(int mode, int lock, const char* file,
                                                       int line));
void CRYPTO_set_id_callback_shim(unsigned long (*callback)());
void CRYPTO_cleanup_all_ex_data_shim();

// For FIPS mode, where only EVP reaches the provider. The caller's context merely holds an EVP
// context, which the final step frees.
int openssl_evp_sha256_init(SHA256_CTX* context);
int openssl_evp_sha256_update(SHA256_CTX* context, const void* data, size_t length);
int openssl_evp_sha256_final(unsigned char* digest, SHA256_CTX* context);

}  // namespace zarko
