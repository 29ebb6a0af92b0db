// Certificates and keys from and to PEM and DER. A decoder logs its failure and gives null.
#pragma once

#include <string_view>
#include <vector>

#include "crypto/interface/crypto_interface.h"

namespace zarko {

x509_ptr get_x509_cert_from_der(byte_view der);
x509_ptr get_x509_cert_from_pem(std::string_view pem);

// A key under a pass phrase is refused.
evp_pkey_ptr get_pkey_from_pem(std::string_view pem);

// Empty on failure.
std::vector<uint8_t> certificate_der(const X509* certificate);

// For the "err=%d" of a log line.
inline int last_openssl_error() { return static_cast<int>(ERR_peek_last_error_fn()); }

// Empties OpenSSL's error queue onto the standard error stream.
inline void print_openssl_errors() { ERR_print_errors_fp_fn(stderr); }

}  // namespace zarko
