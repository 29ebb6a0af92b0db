#include "crypto/certs/verify.h"

#include <string>
#include <vector>

#include "crypto/certs/encoding.h"
#include "crypto/certs/store.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

struct chain_reason {
  uint32_t errors;
  const char* text;
};

constexpr chain_reason chain_reasons[] = {
    {platform::chain_not_time_valid | platform::chain_not_time_nested,
     "Certificate or certificate chain has time-validity error"},
    {platform::chain_revoked, "Certificate in chain has been revoked"},
    {platform::chain_signature_not_valid, "Certificate in chain has invalid signature"},
    {platform::chain_cyclic, "Certificate chain has a cycle"},
    {platform::chain_partial, "Certificate chain is incomplete"},
    {platform::chain_not_valid_for_usage,
     "A certificate in chain is not valid in its proposed usage"},
    {platform::chain_revocation_unknown, "The revocation status is unknown"},
    {platform::chain_ctl_not_time_valid, "A CTL used to create this chain was not time-valid"},
    {platform::chain_ctl_signature_not_valid,
     "A CTL used to create this chain did not have a valid signature"},
    {platform::chain_ctl_not_valid_for_usage,
     "A CTL used to create this chain is not valid for this usage"},
};

void log_chain_errors(uint32_t errors, const char* name) {
  const auto log = [](const char* reason) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE, "verify_certificate: %s", reason);
  };
  if (errors == platform::chain_untrusted_root) log("Certificate chain has an untrusted root");
  for (const chain_reason& reason : chain_reasons) {
    if (errors & reason.errors) log(reason.text);
  }
  ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                 "verify_certificate: Certificate \"%s\" fails verification", name);
}

int verify_callback(int ok, X509_STORE_CTX* context) {
  if (!ok) {
    ZUVO_LOG_DETAIL_RC(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "verify_callback: certificate did not pass verification, openssl returned error: %s",
        X509_verify_cert_error_string_fn(X509_STORE_CTX_get_error_fn(context)));
  }
  return ok;
}

eZUVO_ERR refuse(eZUVO_ERR status, const char* message) {
  ZUVO_LOG_DETAIL_RC(CERTIFICATE, status, "%s", message);
  return status;
}

}  // namespace

eZUVO_ERR cZUVO_CERT_VERIFY_WIN::verify_certificate(const X509* certificate,
                                                    const std::string& ca_store_name) {
  const auto subject = platform::decode_certificate(certificate_der(certificate));
  if (!subject) return ZUVO_ERR_FAILURE;
  const char* const name =
      subject->display_name.empty() ? "unknown" : subject->display_name.c_str();

  cZUVO_CERT_STORE_WIN ca_store;
  if (const eZUVO_ERR status = ca_store.open_cert_store(ca_store_name)) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "verify_certificate: Failed to open windows certificate store: %s",
                   ca_store_name.c_str());
    return status;
  }
  std::vector<std::string> refusals;
  const std::optional<uint32_t> errors =
      platform::check_chain(*subject, ca_store.handle(), &refusals);
  for (const std::string& refusal : refusals) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_NOT_AUTHORIZED, "verify_certificate: %s", refusal.c_str());
  }
  if (!errors) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "verify_certificate: Failed to get certificate chain!");
    return ZUVO_ERR_FAILURE;
  }
  if (*errors != 0) {
    log_chain_errors(*errors, name);
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_INFO(CERTIFICATE,
                "verify_certificate: Certificate chain is valid, \"%s\" certificate is verified",
                name);
  return ZUVO_SUCCESS;
}

eZUVO_ERR store_verifier::init_verify() {
  store_.reset(X509_STORE_new_fn());
  ca_count_ = 0;
  if (!store_) return refuse(ZUVO_ERR_FAILURE, "init_verify: Error creating X509_STORE object");
  X509_STORE_set_verify_cb_fn(store_.get(), verify_callback);
  return ZUVO_SUCCESS;
}

eZUVO_ERR store_verifier::add_ca_certificate(X509* certificate) {
  if (!store_)
    return refuse(ZUVO_ERR_NOT_READY, "add_ca_certificate: cert verify not initialized.");
  if (X509_STORE_add_cert_fn(store_.get(), certificate) != 1) {
    ZUVO_LOG_DETAIL(CERTIFICATE, "add_ca_certificate: X509_STORE_add_cert_fn error.");
    return ZUVO_ERR_FAILURE;
  }
  ++ca_count_;
  return ZUVO_SUCCESS;
}

eZUVO_ERR store_verifier::verify_certificate(X509* certificate) {
  if (!store_)
    return refuse(ZUVO_ERR_NOT_READY, "verify_certificate: cert verify not initialized.");
  if (certificate == nullptr) {
    return refuse(ZUVO_ERR_NULL_POINTER,
                  "verify_certificate: cert verify cannot verify NULL certificate.");
  }
  if (ca_count_ == 0) {
    return refuse(ZUVO_ERR_FAILURE, "verify_certificate: No CA certs added to verify against.");
  }
  const openssl_ptr<X509_STORE_CTX, X509_STORE_CTX_free_fn> context{X509_STORE_CTX_new_fn()};
  if (!context) {
    return refuse(ZUVO_ERR_FAILURE, "verify_certificate: Error creating X509_STORE_CTX object.");
  }
  if (X509_STORE_CTX_init_fn(context.get(), store_.get(), certificate, nullptr) != 1) {
    return refuse(ZUVO_ERR_FAILURE, "verify_certificate: Error initializing verification context.");
  }
  if (X509_verify_cert_fn(context.get()) != 1) {
    ERR_clear_error_fn();  // or the thread's next TLS call would seem to have failed
    return refuse(ZUVO_ERR_FAILURE, "verify_certificate: Certificate failed verification.");
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
