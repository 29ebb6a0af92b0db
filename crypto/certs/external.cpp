#include "crypto/certs/external.h"

#include "crypto/certs/encoding.h"
#include "crypto/certs/name_match.h"
#include "crypto/certs/verify.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

// The line's one number is the result.
[[gnu::format(printf, 1, 0)]] eZUVO_ERR log_load_failure(const char* format, int result) {
  ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE, format, result);
  print_openssl_errors();
  return ZUVO_ERR_FAILURE;
}

bool get_cert_key_pair(platform::key_export outcome) {
  if (outcome == platform::key_export::no_key || outcome == platform::key_export::wrong_key) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                       "get_cert_key_pair: CryptAcquireCertificatePrivateKey() failed");
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE, "get_cert_key_pair: %s", "failed");
    return false;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "get_cert_key_pair: %s", "success");
  return true;
}

bool get_private_key_blob(platform::key_export outcome) {
  if (outcome != platform::key_export::done) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                       "get_private_key_blob: CryptExportKey failed to export private key blob");
    return false;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "get_private_key_blob: success");
  return true;
}

}  // namespace

cert_search cZUVO_CERT_UTIL_WIN::announce_search() const {
  if (by_friendly_name()) {
    ZUVO_LOG_DETAIL(
        CERTIFICATE,
        "setup_server_certificate_and_keys()[win]: Searching win certificate store for cert matching friendly name: %s",
        params_.friendly_name.c_str());
    return {cert_search::by::friendly_name, params_.friendly_name};
  }
  ZUVO_LOG_DETAIL(
      CERTIFICATE,
      "setup_server_certificate_and_keys()[win]: Searching win certificate store for cert matching subject name: %s",
      params_.subject_substring.c_str());
  return {cert_search::by::subject_substring, params_.subject_substring};
}

eZUVO_ERR cZUVO_CERT_UTIL_WIN::setup_certificate_and_keys() {
  ZUVO_LOG_INFO(
      CERTIFICATE,
      "setup_server_cert()[win]: [using %s search] with input - friendly: \"%s\", fqdn: \"%s\", substring: \"%s\"",
      by_friendly_name() ? "friendly" : "substring", params_.friendly_name.c_str(),
      params_.host_name.c_str(), params_.subject_substring.c_str());
  if (initialized_) return ZUVO_SUCCESS;

  const cert_search search = announce_search();
  const char* const store_name = params_.store_name.c_str();
  cZUVO_CERT_STORE_WIN store;
  if (const eZUVO_ERR status = store.open_cert_store(params_.store_name)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, status,
        "setup_server_certificate_and_keys()[win]: Failed to open configured windows certificate store: %s",
        store_name);
    return status;
  }
  int examined = 0;
  while (const platform::stored_certificate* candidate = store.get_next_cert(search)) {
    ++examined;
    ZUVO_LOG_INFO(
        CERTIFICATE,
        "setup_server_certificate_and_keys(): ** Examining certificate [%d] from cert store %s which matches search & usage criteria",
        examined, store_name);
    if (adopt(*candidate, examined)) return ZUVO_SUCCESS;
  }
  ZUVO_LOG_ERROR(
      CERTIFICATE, ZUVO_ERR_FAILURE,
      "setup_server_certificate_and_keys(): No further certificates in cert store \"%s\" match (%s) search criteria, examined %d certificates",
      store_name, by_friendly_name() ? "friendly name" : "substring", examined);
  ZUVO_LOG_ERROR(
      CERTIFICATE, ZUVO_ERR_FAILURE,
      "setup_server_certificate_and_keys()[win]: No validated certificate found in windows certificate store which matches configured criteria");
  return ZUVO_ERR_FAILURE;
}

bool cZUVO_CERT_UTIL_WIN::adopt(const platform::stored_certificate& candidate, int number) {
  x509_ptr certificate = get_x509_cert_from_der(candidate.der);
  if (!certificate) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys()[win]: cert[%d] - Failed to decode current x509 certificate - rejecting",
        number);
    return false;
  }
  rsa_ptr rsa = usable_key(candidate, number);
  if (!rsa ||
      cZUVO_CERT_VERIFY_WIN{}.verify_certificate(certificate.get(), params_.ca_store_name) !=
          ZUVO_SUCCESS ||
      !has_wanted_names(certificate.get(), number)) {
    return false;
  }
  certificate_ = std::move(certificate);
  rsa_ = std::move(rsa);
  initialized_ = true;
  return true;
}

rsa_ptr cZUVO_CERT_UTIL_WIN::usable_key(const platform::stored_certificate& candidate,
                                        int number) const {
  std::vector<uint8_t> blob;
  std::string refusal;
  const platform::key_export outcome = platform::export_private_key(candidate, blob, &refusal);
  if (!refusal.empty()) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_NOT_AUTHORIZED, "get_cert_key_pair: %s", refusal.c_str());
  }
  if (!get_cert_key_pair(outcome)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys[win]: cert [%d] - Failed to retrieve private key for current certificate - rejecting",
        number);
    return nullptr;
  }
  if (!get_private_key_blob(outcome)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys[win]:  cert [%d] - Current certificate private key not exportable - rejecting",
        number);
    return nullptr;
  }
  exported_rsa_key key = private_key_blob_to_rsa(blob);
  OPENSSL_cleanse_fn(blob.data(), blob.size());
  if (!key.rsa) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys[win]: cert[%d] - Failed to convert certificate private key representation for usage - rejecting",
        number);
    return nullptr;
  }
  if (key.bits < params_.min_key_length) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys[win]: cert[%d] - Certificate key size (%d) < configured minimum key size(%d) - rejecting",
        number, key.bits, params_.min_key_length);
    return nullptr;
  }
  return std::move(key.rsa);
}

bool cZUVO_CERT_UTIL_WIN::has_wanted_names(const X509* certificate, int number) const {
  const x509_sni_match names = init_x509_sni_match(certificate);
  if (!by_friendly_name() && !names.has_substring(params_.subject_substring)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys()[win]: cert %d - Failed to match configured substring: \"%s\" - rejecting",
        number, params_.subject_substring.c_str());
    return false;
  }
  if (!names.matches_host_name(params_.host_name)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "setup_server_certificate_and_keys()[win]: cert %d - Failed to match configured fqdn\\sni: \"%s\" - rejecting",
        number, params_.host_name.c_str());
    return false;
  }
  return true;
}

void cZUVO_CERT_UTIL_WIN::cleanup_certificate_and_keys() {
  rsa_.reset();
  initialized_ = false;
}

eZUVO_ERR cZUVO_CERT_UTIL_WIN::use_cert_for_ctx(SSL_CTX* context) {
  if (!initialized_) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE, "use_cert_for_ctx: not initialized");
    return ZUVO_ERR_FAILURE;
  }
  admit_certificate(context, certificate_.get());
  if (const int result = SSL_CTX_use_certificate_fn(context, certificate_.get()); result <= 0) {
    return log_load_failure("use_cert_for_ctx: SSL_CTX_use_certificate_fn failed err=%d", result);
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "use_cert_for_ctx success");
  return ZUVO_SUCCESS;
}

eZUVO_ERR cZUVO_CERT_UTIL_WIN::cert_use_priv_key_for_ctx(SSL_CTX* context) {
  if (!initialized_) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE, "cert_use_priv_key_for_ctx: not initialized");
    return ZUVO_ERR_FAILURE;
  }
  if (const int result = SSL_CTX_use_RSAPrivateKey_fn(context, rsa_.get()); result <= 0) {
    return log_load_failure("cert_use_priv_key_for_ctx - SSL_CTX_use_PrivateKey_fn err=%d", result);
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "cert_use_priv_key_for_ctx - SSL_CTX_use_PrivateKey_fn success");
  return ZUVO_SUCCESS;
}

}  // namespace zarko
