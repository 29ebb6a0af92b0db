// Filling and closing the table, OpenSSL's locks, and the wrappers that are written by hand.
#include "crypto/interface/crypto_interface.h"

#include <vector>

#include "crypto/interface/key_files.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {

sZUVO_CRYPTO_INTERFACE_TABLE crypto_interface_table;

namespace {

using crypto_interface::family;
using crypto_interface::table_for;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The linker has bound every function, so no slot can come out empty.
void populate_function_pointers(sZUVO_CRYPTO_INTERFACE_TABLE& table, bool fips) {
// The arguments are names to paste and declare, which cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FILL(name) table.name##_slot = &name;
#define FILL_SHIM(name) table.name##_slot = &name##_shim;
#define LEAVE_EMPTY(name) table.name##_slot = nullptr;
  // NOLINTEND(bugprone-macro-parentheses)
  ZUVO_CRYPTO_INTERFACE_SLOTS(FILL, FILL, FILL_SHIM, FILL, LEAVE_EMPTY)
  if (fips) {
    table.SHA256_Init_slot = openssl_evp_sha256_init;
    table.SHA256_Update_slot = openssl_evp_sha256_update;
    table.SHA256_Final_slot = openssl_evp_sha256_final;
  }
}

#pragma GCC diagnostic pop

// ---- The locks that OpenSSL may ask its user to keep

immortal<std::vector<sZUVO_RTOS_MUTEX>> g_ssl_mutexes;

void mutex_locking_callback(int mode, int lock, const char* /*file*/, int /*line*/) {
  ZUVO_ASSERT(static_cast<size_t>(lock) < g_ssl_mutexes->size());
  sZUVO_RTOS_MUTEX& mutex = (*g_ssl_mutexes)[lock];
  if (mode & CRYPTO_LOCK) {
    mutex.lock();
  } else {
    mutex.unlock();
  }
}

unsigned long mutex_id_callback() { return zuvo_rtos_thread_get_id(); }

void mutex_setup() {
  *g_ssl_mutexes = std::vector<sZUVO_RTOS_MUTEX>(CRYPTO_num_locks_fn());
  CRYPTO_set_id_callback_fn(mutex_id_callback);
  CRYPTO_set_locking_callback_fn(mutex_locking_callback);
}

void mutex_cleanup() {
  CRYPTO_set_id_callback_fn(nullptr);
  CRYPTO_set_locking_callback_fn(nullptr);
  g_ssl_mutexes->clear();
}

// ---- Helpers of the wrappers

constexpr uint32_t first_unreserved_spi = 256;

// Has bits above the reserved range, and none above an SPI's 31.
constexpr uint32_t spi_remap = 0x5A4B5A00;

bool initialized_or_log(const char* caller) {
  if (crypto_interface_table.initialized) return true;
  ZUVO_LOG_ERROR(CRYPTO, ZUVO_ERR_NOT_READY, "%s: Crypto interface not initialized yet!", caller);
  return false;
}

// A client has no use for blobs, so a missing or spoilt key must not stop the start-up.
void load_wrapping_key() {
  key_file key{wrapping_key_file};
  if (key.bytes().size() == aes_256_key_size) {
    zuvo_crypto_wrapping_key_set_fn(key.bytes().first<aes_256_key_size>());
  } else if (key.was_read()) {
    ZUVO_LOG_ERROR(CRYPTO, ZUVO_ERR_INVALID_PARAM,
                   "%s: %s is not 32 bytes long; using a random key", __func__,
                   key_file_path(wrapping_key_file).c_str());
  }
}

}  // namespace

eZUVO_ERR zuvo_crypto_interface_init(bool fips) {
  if (crypto_interface_table.initialized) {
    ZUVO_LOG_ERROR(CRYPTO, ZUVO_ERR_NOT_READY,
                   "zuvo_crypto_interface_init: Already initialized. Doing nothing....");
    return ZUVO_SUCCESS;
  }
  populate_function_pointers(crypto_interface_table, fips);
  crypto_interface_table.initialized = true;
  mutex_setup();
  ZUVO_LOG_DETAIL(CRYPTO, "%s: initialized successfully!", __func__);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_interface_close() {
  if (!initialized_or_log(__func__)) return ZUVO_ERR_NOT_READY;
  mutex_cleanup();
  crypto_interface_table.initialized = false;
  ZUVO_LOG_DETAIL(CRYPTO, "%s: closed successfully!", __func__);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_interface_get_aes256gcm_supported(bool& supported) {
  supported = false;
  if (!initialized_or_log(__func__)) return ZUVO_ERR_NOT_READY;
  supported = (zuvo_crypto_get_capabilities_fn() & ZUVO_CRYPTO_CAP_AES_256_GCM) != 0;
  if (!supported) ZUVO_LOG_INFO(COMMON, "AES-256-GCM cypher has been disabled at compile time");
  return ZUVO_SUCCESS;
}

void crypto_interface::called_too_early(family of, const char* wrapper_name) {
  if (of == family::library) {
    ZUVO_LOG_ERROR(CRYPTO, ZUVO_ERR_NOT_READY, "%s: Crypto interface not initialized - exiting!",
                   wrapper_name);
  }
  zuvo_assert(assert_code_component, wrapper_name, __LINE__);
}

void crypto_log_to_event_log(uint32_t context, uint32_t level, int32_t status,
                             const char* message) {
  ZUVO_LOG(static_cast<eZUVO_EVENT_CAT>(context), static_cast<eZUVO_EVENT_LEVEL>(level), status,
           "%s", message);
}

// ---- The cipher library

eZUVO_ERR zuvo_crypto_init_fn(uint32_t capabilities, crypto_assert_cback assert_cback,
                              uint32_t assert_code, crypto_log_cback log_cback,
                              uint32_t log_context) {
  const eZUVO_ERR status =
      table_for(family::library, __func__)
          .zuvo_crypto_init_slot(capabilities, assert_cback, assert_code, log_cback, log_context);
  if (status == ZUVO_SUCCESS) load_wrapping_key();
  return status;
}

eZUVO_ERR zuvo_crypto_exit_fn() {
  return initialized_or_log(__func__) ? crypto_interface_table.zuvo_crypto_exit_slot()
                                      : ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_create_fn(eZUVO_CRYPTO_CIPHER_ID id, sZUVO_CRYPTO_CIPHER*& cipher) {
  const auto& table = table_for(family::library, __func__);
  if (const eZUVO_ERR status = table.zuvo_crypto_cipher_create_slot(id, cipher)) return status;
  if (const uint32_t spi = zuvo_crypto_cipher_spi_get_fn(*cipher); spi < first_unreserved_spi) {
    zuvo_crypto_cipher_spi_set_fn(*cipher, spi ^ spi_remap);
  }
  if (const uint32_t spi = zuvo_crypto_cipher_legacy_spi_get_fn(*cipher);
      spi < first_unreserved_spi) {
    zuvo_crypto_cipher_legacy_spi_set_fn(*cipher, spi ^ spi_remap);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crypto_cipher_spi_set_fn(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi) {
  if (spi < first_unreserved_spi) return ZUVO_ERR_INVALID_PARAM;
  return table_for(family::library, __func__).zuvo_crypto_cipher_spi_set_slot(cipher, spi);
}

eZUVO_ERR zuvo_crypto_cipher_legacy_spi_set_fn(sZUVO_CRYPTO_CIPHER& cipher, uint32_t spi) {
  if (spi < first_unreserved_spi) return ZUVO_ERR_INVALID_PARAM;
  return table_for(family::library, __func__).zuvo_crypto_cipher_legacy_spi_set_slot(cipher, spi);
}

// ---- OpenSSL

long BIO_get_mem_data_fn(BIO* bio, char** data) { return BIO_ctrl_fn(bio, BIO_CTRL_INFO, 0, data); }

long BIO_read_filename_fn(BIO* bio, const char* file_name) {
  return BIO_ctrl_fn(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                     const_cast<char*>(file_name));
}

int EVP_PKEY_assign_fn(EVP_PKEY* key, int type, void* value) {
  return table_for(family::openssl, __func__).EVP_PKEY_assign_slot(key, type, value);
}

int EVP_PKEY_assign_fn(EVP_PKEY* key, RSA* rsa) {
  return EVP_PKEY_assign_fn(key, EVP_PKEY_RSA, rsa);
}

int ENGINE_cleanup_fn() {
  const auto cleanup = table_for(family::openssl, __func__).ENGINE_cleanup_slot;
  return cleanup != nullptr ? cleanup() : 0;
}

}  // namespace zarko
