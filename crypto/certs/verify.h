// The two checks of a certificate's chain: by the machine's chain engine, and against given CAs.
// Each object serves one verification, on one thread.
#pragma once

#include <string>

#include "crypto/interface/crypto_interface.h"

namespace zarko {

class cZUVO_CERT_VERIFY {
 public:
  virtual ~cZUVO_CERT_VERIFY() = default;

  // The named store supplies issuers; what is trusted is for the machine to say.
  virtual eZUVO_ERR verify_certificate(const X509* certificate,
                                       const std::string& ca_store_name) = 0;
};

// Logs every reason for which a chain fails.
class cZUVO_CERT_VERIFY_WIN final : public cZUVO_CERT_VERIFY {
 public:
  eZUVO_ERR verify_certificate(const X509* certificate, const std::string& ca_store_name) override;
};

// Trusts the certificates that were added to it, and nothing else.
class store_verifier {
 public:
  eZUVO_ERR init_verify();
  eZUVO_ERR add_ca_certificate(X509* certificate);
  eZUVO_ERR verify_certificate(X509* certificate);

 private:
  openssl_ptr<X509_STORE, X509_STORE_free_fn> store_;  // null until initialised
  uint32_t ca_count_ = 0;
};

}  // namespace zarko
