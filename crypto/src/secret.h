// A value that is wiped from memory when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <type_traits>

namespace zarko {

template <typename T>
requires std::is_trivially_copyable_v<T>
struct secret : T {
  ~secret() { OPENSSL_cleanse(static_cast<T*>(this), sizeof(T)); }
};

template <size_t Size>
using secret_bytes = secret<std::array<uint8_t, Size>>;

}  // namespace zarko
