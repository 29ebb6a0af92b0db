// The host role's certificate from a certificate store: the first one that has an exportable RSA
// key of the least length, a valid chain and the right names.
#pragma once

#include <string>

#include "crypto/certs/cert_util.h"
#include "crypto/certs/key_blob.h"
#include "crypto/certs/store.h"

namespace zarko {

struct external_cert_params {
  uint32_t min_key_length;  // in bits
  std::string store_name;
  std::string ca_store_name;
  std::string friendly_name;      // if not empty, the search is by this
  std::string subject_substring;  // and otherwise by this
  std::string host_name;
};

// Keeps its key as an RSA key, and hands none out.
class cZUVO_CERT_UTIL_WIN final : public cZUVO_CERT_UTIL {
 public:
  explicit cZUVO_CERT_UTIL_WIN(external_cert_params params) : params_(std::move(params)) {}

  eZUVO_ERR setup_certificate_and_keys() override;
  void cleanup_certificate_and_keys() override;
  eZUVO_ERR use_cert_for_ctx(SSL_CTX* context) override;
  eZUVO_ERR cert_use_priv_key_for_ctx(SSL_CTX* context) override;

 private:
  bool by_friendly_name() const { return !params_.friendly_name.empty(); }
  cert_search announce_search() const;

  // Each logs why it rejects candidate `number`.
  bool adopt(const platform::stored_certificate& candidate, int number);
  rsa_ptr usable_key(const platform::stored_certificate& candidate, int number) const;
  bool has_wanted_names(const X509* certificate, int number) const;

  const external_cert_params params_;
  rsa_ptr rsa_;
};

}  // namespace zarko
