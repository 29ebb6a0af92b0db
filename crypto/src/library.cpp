// The cipher library's life cycle, identity, callbacks and random source.
#include "crypto/src/library.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zarko {
namespace {

constexpr size_t message_size = 128;
constexpr size_t openssl_error_size = 120;

}  // namespace

immortal<crypto_library_state> crypto_library;

void crypto_assert(const char* function, int line) {
  if (crypto_library->assert_cback != nullptr) {
    crypto_library->assert_cback(crypto_library->assert_code, function, line);
  }
  // Keeps the noreturn promise even if the callback returns. zuvo_crypto_rand_bytes relies on
  // that, as it ends in this call without a return value.
  std::abort();
}

void crypto_log(crypto_level level, int32_t status, const char* format, ...) {
  // Without a callback the message is dropped before any formatting.
  if (crypto_library->log_cback == nullptr) return;
  std::array<char, message_size> message;
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 127 characters and its terminator.
  std::vsnprintf(message.data(), message.size(), format, arguments);
  va_end(arguments);
  crypto_library->log_cback(crypto_library->log_context, static_cast<uint32_t>(level), status,
                            message.data());
}

eZUVO_ERR zuvo_crypto_init(uint32_t capabilities, crypto_assert_cback assert_cback,
                           uint32_t assert_code, crypto_log_cback log_cback, uint32_t log_context) {
  crypto_library_state& library = *crypto_library;
  // On a first call no callback is stored yet, so the check can only fail on a second call without
  // an exit between, and then it reports to the earlier callback.
  CRYPTO_ASSERT(!library.initialized);
  library.cpu_capabilities = capabilities;
  library.assert_cback = assert_cback;
  library.assert_code = assert_code;
  library.log_cback = log_cback;
  library.log_context = log_context;
  // Each life of the library may choose its mode anew. fips_switch_thrown is left alone, because
  // OpenSSL's mode lasts as long as the process.
  library.fips_state = ZUVO_CRYPTO_FIPS_MODE_UNSET;
  library.initialized = true;
  // Comes after the callbacks are stored, so that a failing random source can be logged. The
  // wrapping key is random until zuvo_crypto_wrapping_key_set replaces it.
  return zuvo_crypto_rand_bytes(library.wrapping_key);
}

eZUVO_ERR zuvo_crypto_exit() {
  crypto_library_state& library = *crypto_library;
  CRYPTO_ASSERT(library.initialized);
  // Destroys every cipher object, so pointers to them, such as those from
  // zuvo_crypto_esp_packet_handle_get, must not be used afterwards.
  library.ciphers.clear();
  library.wrapping_key = {};
  library.initialized = false;
  return ZUVO_SUCCESS;
}

std::string zuvo_crypto_get_build_id() { return "zuvo_crypto 1.0.0.0"; }

std::string zuvo_crypto_get_build_date() { return __DATE__ " " __TIME__; }

uint32_t zuvo_crypto_get_capabilities() { return ZUVO_CRYPTO_CAP_AES_256_GCM; }

eZUVO_ERR zuvo_crypto_rand_bytes(byte_span out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return ZUVO_SUCCESS;
  // Empties OpenSSL's error queue, oldest entry first, until ERR_get_error returns 0, so each
  // cause is logged before the process stops.
  while (const unsigned long error = ERR_get_error()) {
    std::array<char, openssl_error_size> text;
    ERR_error_string_n(error, text.data(), text.size());
    crypto_log(crypto_level::error, ZUVO_ERR_FAILURE, "RAND_bytes failed: %s!", text.data());
  }
  // A failure never reaches the caller: this function returns success or does not return.
  crypto_assert(__func__, __LINE__);
}

eZUVO_ERR zuvo_crypto_wrapping_key_set(aes_256_key key) {
  CRYPTO_ASSERT(crypto_library->initialized);
  std::ranges::copy(key, crypto_library->wrapping_key.begin());
  return ZUVO_SUCCESS;
}

}  // namespace zarko
