// A certificate with its private key, which can be loaded into a TLS context. The registry in
// certificates.cpp keeps one object of each kind.
#pragma once

#include "crypto/certs/certificates.h"
#include "crypto/interface/crypto_interface.h"

namespace zarko {

class cZUVO_CERT_UTIL {
 public:
  virtual ~cZUVO_CERT_UTIL() = default;

  // Obtain what a server needs, and what a client needs. After a success they do nothing.
  virtual eZUVO_ERR setup_certificate_and_keys() { return ZUVO_SUCCESS; }
  virtual eZUVO_ERR setup_client_certificate_and_keys() { return ZUVO_SUCCESS; }

  // The next set-up starts afresh.
  virtual void cleanup_certificate_and_keys() { initialized_ = false; }

  // The context takes references of its own. Some kinds load their key in the first step.
  virtual eZUVO_ERR use_cert_for_ctx(SSL_CTX* context) = 0;
  virtual eZUVO_ERR cert_use_priv_key_for_ctx(SSL_CTX*) { return ZUVO_SUCCESS; }

  bool is_initialized() const { return initialized_; }

  cert_and_key get_cert_and_key() const {
    return initialized_ ? cert_and_key{certificate_.get(), key_.get()} : cert_and_key{};
  }

 protected:
  eZUVO_ERR use_cert_and_key(SSL_CTX* context) const;

  bool initialized_ = false;
  x509_ptr certificate_;
  evp_pkey_ptr key_;
};

// OpenSSL refuses a certificate whose key or signature is too weak for a context's security level.
// This lowers the level as far as the certificate needs, and no further.
void admit_certificate(SSL_CTX* context, X509* certificate);

// Logs the line, whose one number is the result, as an error, prints OpenSSL's error queue and
// gives ZUVO_ERR_FAILURE.
[[gnu::format(printf, 1, 0)]] eZUVO_ERR openssl_step_failed(const char* format, long result);

}  // namespace zarko
