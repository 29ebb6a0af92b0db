// What the files of the cipher library share: its state, and its way to the two callbacks.
#pragma once

#include <atomic>
#include <list>

#include "crypto/src/cipher.h"
#include "crypto/src/secret.h"
#include "crypto/src/zuvo_crypto.h"
#include "runtime/immortal.h"

#define CRYPTO_ASSERT(condition) \
  (__builtin_expect(static_cast<bool>(condition), 1) ? (void)0 : crypto_assert(__func__, __LINE__))

namespace zarko {

struct crypto_library_state {
  bool initialized = false;
  uint32_t cpu_capabilities = 0;
  crypto_assert_cback assert_cback = nullptr;
  uint32_t assert_code = 0;
  crypto_log_cback log_cback = nullptr;
  uint32_t log_context = 0;
  std::atomic<eZUVO_CRYPTO_FIPS_STATE> fips_state{ZUVO_CRYPTO_FIPS_MODE_UNSET};
  bool fips_switch_thrown = false;
  std::list<sZUVO_CRYPTO_CIPHER> ciphers;  // newest first
  secret_bytes<aes_256_key_size> wrapping_key{};
};

extern immortal<crypto_library_state> crypto_library;

// Aborts if there is no callback yet, or if it returns.
[[noreturn]] void crypto_assert(const char* function, int line);

enum class crypto_level : uint32_t { error = 1, detail = 3 };

[[gnu::format(printf, 3, 4)]] void crypto_log(crypto_level level, int32_t status,
                                              const char* format, ...);

}  // namespace zarko
