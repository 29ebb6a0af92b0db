#include "crypto/certs/self_signed.h"

#include <ctime>

#include "crypto/certs/encoding.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

using asn1_integer_ptr = openssl_ptr<ASN1_INTEGER, ASN1_INTEGER_free_fn>;
using bignum_ptr = openssl_ptr<BIGNUM, BN_free_fn>;
using request_ptr = openssl_ptr<X509_REQ, X509_REQ_free_fn>;

constexpr unsigned long public_exponent = 65537;
constexpr int serial_number_bits = 64;
constexpr uint8_t select_sha256 = 1;

// Logs a step that failed. The line's one number is OpenSSL's last error.
[[gnu::format(printf, 2, 0)]] bool step(bool succeeded, const char* failure) {
  if (!succeeded) ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE, failure, last_openssl_error());
  return succeeded;
}

// The same for a step in the making of the certificate itself.
bool certificate_step(bool succeeded, const char* failure) {
  if (!succeeded) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE, "generate_signed_certificate: %s err=%d", failure,
                   last_openssl_error());
  }
  return succeeded;
}

const EVP_MD* signature_digest(const self_signed_params& params) {
  return params.signature_selector == select_sha256 ? EVP_sha256_fn() : EVP_sha1_fn();
}

evp_pkey_ptr generate_rsa_key_pair(uint32_t bits) {
  evp_pkey_ptr key{EVP_PKEY_new_fn()};
  openssl_ptr<RSA, RSA_free_fn> rsa{RSA_new_fn()};
  const bignum_ptr exponent{BN_new_fn()};
  const bool made =
      step(key != nullptr,
           "generate_rsa_key_pair: Allocating EVP_PKEY object for new key pair failed. err=%d") &&
      step(rsa != nullptr,
           "generate_rsa_key_pair: Allocating RSA object for new key pair failed. err=%d") &&
      step(exponent != nullptr,
           "generate_rsa_key_pair: Allocating BN object for new key pair failed. err=%d") &&
      step(BN_set_word_fn(exponent.get(), public_exponent),
           "generate_rsa_key_pair: Setting public exponent failed. err=%d") &&
      step(RSA_generate_key_ex_fn(rsa.get(), static_cast<int>(bits), exponent.get(), nullptr) > 0,
           "generate_rsa_key_pair: Generating RSA key pair failed. err=%d") &&
      step(EVP_PKEY_assign_fn(key.get(), rsa.get()),
           "generate_rsa_key_pair: Assigning RSA key pair to EVP_PKEY failed. err=%d");
  if (!made) return nullptr;
  static_cast<void>(rsa.release());  // the key has it now
  return key;
}

bool fill_subject(X509_NAME* subject, const self_signed_params& params) {
  const std::pair<int, std::string_view> entries[] = {
      {NID_countryName, "ZZ"},  // in ISO 3166, a code for private use
      {NID_stateOrProvinceName, "Unknown"},
      {NID_localityName, "Unknown"},
      {NID_organizationName, "Zentrivo Corporation"},
      {NID_organizationalUnitName, "SoftZarko"},
      {NID_pkcs9_contentType, params.certificate_name},
      {NID_commonName, params.host_name},
  };
  constexpr int at_end = -1;
  constexpr int in_a_set_of_its_own = 0;
  return std::ranges::all_of(entries, [&](const auto& entry) {
    const byte_view text = bytes_of(entry.second);
    return X509_NAME_add_entry_by_NID_fn(subject, entry.first, MBSTRING_ASC, text.data(),
                                         static_cast<int>(text.size()), at_end,
                                         in_a_set_of_its_own) == 1;
  });
}

request_ptr generate_signature_request(EVP_PKEY* key, const self_signed_params& params) {
  request_ptr request{X509_REQ_new_fn()};
  const bool made =
      step(request != nullptr,
           "generate_signature_request: Allocating X509 request failed. err=%d") &&
      step(
          fill_subject(X509_REQ_get_subject_name_fn(request.get()), params),
          "generate_signature_request: Adding entry to X509 request subject name failed. err=%d") &&
      step(X509_REQ_set_pubkey_fn(request.get(), key),
           "generate_signature_request: Adding public key to X509 request failed. err=%d") &&
      step(X509_REQ_sign_fn(request.get(), key, signature_digest(params)) > 0,
           "generate_signature_request: Completing the X509 signing request failed. err=%d");
  return made ? std::move(request) : nullptr;
}

asn1_integer_ptr generate_serial_number() {
  const bignum_ptr number{BN_new_fn()};
  asn1_integer_ptr serial{ASN1_INTEGER_new_fn()};
  const bool made =
      step(number != nullptr,
           "generate_serial_number: Allocating BN for certificate serial number failed. err=%d") &&
      step(
          serial != nullptr,
          "generate_serial_number: Allocating ASN1 integer for certificate serial number failed. err=%d") &&
      step(BN_rand_fn(number.get(), serial_number_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY),
           "generate_serial_number: Generating certificate serial number failed. err=%d") &&
      step(BN_to_ASN1_INTEGER_fn(number.get(), serial.get()),
           "generate_serial_number: Converting certificate serial number to ASN1 failed. err=%d");
  return made ? std::move(serial) : nullptr;
}

x509_ptr generate_signed_certificate(const X509_REQ* request, EVP_PKEY* key,
                                     const self_signed_params& params) {
  x509_ptr certificate{X509_new_fn()};
  X509* const x509 = certificate.get();
  const asn1_integer_ptr serial = generate_serial_number();
  const X509_NAME* const name = X509_REQ_get_subject_name_fn(request);
  std::time_t now = std::time(nullptr);  // read once, so that the validity is exact
  const bool made =
      step(x509 != nullptr,
           "generate_signed_certificate: Allocating X509 certificate failed. err=%d") &&
      serial != nullptr &&
      certificate_step(X509_set_serialNumber_fn(x509, serial.get()),
                       "Setting certificate serial number failed.") &&
      certificate_step(X509_set_issuer_name_fn(x509, name),
                       "Setting certificate issuer name failed.") &&
      certificate_step(X509_set_subject_name_fn(x509, name),
                       "Setting certificate subject name failed.") &&
      certificate_step(X509_set_pubkey_fn(x509, key), "Setting certificate public key failed.") &&
      certificate_step(X509_time_adj_fn(X509_getm_notBefore_fn(x509), 0, &now),
                       "Setting certificate v3 extension valid-after date failed.") &&
      certificate_step(X509_time_adj_fn(X509_getm_notAfter_fn(x509), params.validity_seconds, &now),
                       "Setting certificate v3 extension valid-until date failed.") &&
      certificate_step(X509_sign_fn(x509, key, signature_digest(params)) > 0,
                       "Signing the certificate failed.");
  return made ? std::move(certificate) : nullptr;
}

}  // namespace

eZUVO_ERR generate_self_signed_cert_and_keypair(const self_signed_params& params,
                                                x509_ptr& certificate, evp_pkey_ptr& key) {
  evp_pkey_ptr new_key = generate_rsa_key_pair(params.key_length);
  if (!new_key) return ZUVO_ERR_FAILURE;
  const request_ptr request = generate_signature_request(new_key.get(), params);
  if (!request) return ZUVO_ERR_FAILURE;
  x509_ptr new_certificate = generate_signed_certificate(request.get(), new_key.get(), params);
  if (!new_certificate) return ZUVO_ERR_FAILURE;
  certificate = std::move(new_certificate);
  key = std::move(new_key);
  return ZUVO_SUCCESS;
}

eZUVO_ERR cZUVO_CERT_UTIL_SELF_SIGNED::setup_certificate_and_keys() {
  if (initialized_) return ZUVO_SUCCESS;
  const eZUVO_ERR status = generate_self_signed_cert_and_keypair(params_, certificate_, key_);
  initialized_ = status == ZUVO_SUCCESS;
  return status;
}

}  // namespace zarko
