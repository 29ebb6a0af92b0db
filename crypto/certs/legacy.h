// The certificate that both ends of a legacy connection present, its key, and the root that issued
// it. They come from the files that crypto/interface/key_files.h names.
#pragma once

#include "crypto/certs/cert_util.h"

namespace zarko {

class cZUVO_CERT_UTIL_LEGACY final : public cZUVO_CERT_UTIL {
 public:
  // Whether this machine has been given any legacy material, usable or not.
  static bool is_provisioned();

  eZUVO_ERR setup_certificate_and_keys() override { return cert_util_init(); }
  eZUVO_ERR setup_client_certificate_and_keys() override { return cert_util_init(); }

  // The context also sends the root, names it to clients, and trusts it.
  eZUVO_ERR use_cert_for_ctx(SSL_CTX* context) override;

  X509* root_ca_certificate() const { return initialized_ ? root_.get() : nullptr; }

 private:
  eZUVO_ERR cert_util_init();
  eZUVO_ERR use_root_ca_cert_for_ctx(SSL_CTX* context) const;

  x509_ptr root_;
};

// The one in the registry, or null unless it is set up.
const cZUVO_CERT_UTIL_LEGACY* installed_legacy_utility();

}  // namespace zarko
