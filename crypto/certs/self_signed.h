// The host role's fallback: a new RSA key and a self-signed X.509 version 1 certificate.
#pragma once

#include <string>

#include "crypto/certs/cert_util.h"

namespace zarko {

struct self_signed_params {
  uint32_t key_length;  // in bits
  uint32_t validity_seconds;
  std::string certificate_name;
  std::string host_name;
  uint8_t signature_selector;  // 1 is SHA-256, anything else SHA-1
};

// Leaves the outputs alone on failure.
eZUVO_ERR generate_self_signed_cert_and_keypair(const self_signed_params& params,
                                                x509_ptr& certificate, evp_pkey_ptr& key);

class cZUVO_CERT_UTIL_SELF_SIGNED final : public cZUVO_CERT_UTIL {
 public:
  explicit cZUVO_CERT_UTIL_SELF_SIGNED(self_signed_params params) : params_(std::move(params)) {}

  eZUVO_ERR setup_certificate_and_keys() override;
  eZUVO_ERR use_cert_for_ctx(SSL_CTX* context) override { return use_cert_and_key(context); }

 private:
  const self_signed_params params_;
};

}  // namespace zarko
