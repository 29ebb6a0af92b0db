// The table through which every component reaches OpenSSL and the cipher library.
//
// For each NAME in slots.h there is a function NAME_fn, with NAME's own parameters and result:
//
//   SSL* connection = SSL_new_fn(context);
//   status = zuvo_crypto_esp_packet_encrypt_fn(*cipher, buffer, length);
//
// A wrapper that is called while the table is not initialised ends in the fatal assertion. The
// table is written at start-up, before the protocol threads run; any thread may then use it.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "crypto/interface/shims.h"
#include "crypto/interface/slots.h"
#include "crypto/src/zuvo_crypto.h"

namespace zarko {

// With fips, the SHA-256 slots go through EVP.
eZUVO_ERR zuvo_crypto_interface_init(bool fips);
eZUVO_ERR zuvo_crypto_interface_close();

eZUVO_ERR zuvo_crypto_interface_get_aes256gcm_supported(bool& supported);

// ---- The table

// The table keeps to the functions of OpenSSL 1.0, many of which OpenSSL 3 calls deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct sZUVO_CRYPTO_INTERFACE_TABLE {
// The arguments are names to paste and declare, which cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZUVO_SLOT(name) decltype(&name) name##_slot;
#define ZUVO_SHIM_SLOT(name) decltype(&name##_shim) name##_slot;
#define ZUVO_EMPTY_SLOT(name) int (*name##_slot)();
  // NOLINTEND(bugprone-macro-parentheses)
  ZUVO_CRYPTO_INTERFACE_SLOTS(ZUVO_SLOT, ZUVO_SLOT, ZUVO_SHIM_SLOT, ZUVO_SLOT, ZUVO_EMPTY_SLOT)
#undef ZUVO_SLOT
#undef ZUVO_SHIM_SLOT
#undef ZUVO_EMPTY_SLOT
  std::atomic<bool> initialized;
};

#pragma GCC diagnostic pop

extern sZUVO_CRYPTO_INTERFACE_TABLE crypto_interface_table;

// ---- The wrappers that only call their slot

namespace crypto_interface {

// A call into the cipher library is logged before the assertion.
enum class family { library, openssl };

[[noreturn]] void called_too_early(family of, const char* wrapper_name);

inline const sZUVO_CRYPTO_INTERFACE_TABLE& table_for(family of, const char* wrapper_name) {
  if (!crypto_interface_table.initialized) called_too_early(of, wrapper_name);
  return crypto_interface_table;
}

template <size_t Size>
struct literal {
  constexpr literal(const char (&from)[Size]) { std::copy_n(from, Size, text); }
  char text[Size]{};
};

template <family Family, literal Name, auto Slot>
struct wrapper;

template <family Family, literal Name, typename Result, typename... Parameters,
          Result (*sZUVO_CRYPTO_INTERFACE_TABLE::*Slot)(Parameters...)>
struct wrapper<Family, Name, Slot> {
  static Result call(Parameters... arguments) {
    return (table_for(Family, Name.text).*Slot)(arguments...);
  }
};

}  // namespace crypto_interface

#define ZUVO_WRAPPER(of, function, slot)                                 \
  inline constexpr auto& function =                                      \
      crypto_interface::wrapper<crypto_interface::family::of, #function, \
                                &sZUVO_CRYPTO_INTERFACE_TABLE::slot>::call;
#define ZUVO_LIBRARY_WRAPPER(name) ZUVO_WRAPPER(library, name##_fn, name##_slot)
#define ZUVO_OPENSSL_WRAPPER(name) ZUVO_WRAPPER(openssl, name##_fn, name##_slot)
#define ZUVO_NO_WRAPPER(name)
ZUVO_CRYPTO_INTERFACE_SLOTS(ZUVO_LIBRARY_WRAPPER, ZUVO_OPENSSL_WRAPPER, ZUVO_OPENSSL_WRAPPER,
                            ZUVO_NO_WRAPPER, ZUVO_NO_WRAPPER)
#undef ZUVO_WRAPPER
#undef ZUVO_LIBRARY_WRAPPER
#undef ZUVO_OPENSSL_WRAPPER
#undef ZUVO_NO_WRAPPER

// ---- The wrappers that do more

// Also gives the library the machine's wrapping key, if it has one.
eZUVO_ERR zuvo_crypto_init_fn(uint32_t capabilities, crypto_assert_cback assert_cback,
                              uint32_t assert_code, crypto_log_cback log_cback,
                              uint32_t log_context);

// Harmless while the table is not initialised.
eZUVO_ERR zuvo_crypto_exit_fn();

// The SPIs below 256 are reserved: a new object has none of them, and the setters refuse them.
eZUVO_ERR zuvo_crypto_cipher_create_fn(eZUVO_CRYPTO_CIPHER_ID id, sZUVO_CRYPTO_CIPHER*& cipher);
eZUVO_ERR zuvo_crypto_cipher_spi_set_fn(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi);
eZUVO_ERR zuvo_crypto_cipher_legacy_spi_set_fn(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi);

long BIO_get_mem_data_fn(BIO* bio, char** data);
long BIO_read_filename_fn(BIO* bio, const char* file_name);
int EVP_PKEY_assign_fn(EVP_PKEY* key, int type, void* value);
int EVP_PKEY_assign_fn(EVP_PKEY* key, RSA* rsa);
int ENGINE_cleanup_fn();

// ---- Helpers for callers

// A log callback for zuvo_crypto_init_fn: the context is the module, the message goes in as text.
void crypto_log_to_event_log(uint32_t context, uint32_t level, int32_t status, const char* message);

// An OpenSSL object with the wrapper that frees it: openssl_ptr<SSL, SSL_free_fn>.
template <auto& Free>
struct openssl_deleter {
  void operator()(auto* object) const { Free(object); }
};

template <typename T, auto& Free>
using openssl_ptr = std::unique_ptr<T, openssl_deleter<Free>>;

using bio_ptr = openssl_ptr<BIO, BIO_free_all_fn>;
using x509_ptr = openssl_ptr<X509, X509_free_fn>;
using evp_pkey_ptr = openssl_ptr<EVP_PKEY, EVP_PKEY_free_fn>;

}  // namespace zarko
