#include "crypto/certs/legacy.h"

#include "crypto/certs/encoding.h"
#include "crypto/interface/key_files.h"
#include "platform/files.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr const char* material_files[] = {legacy_certificate_file, legacy_key_file,
                                          legacy_key_aes_file, legacy_root_file};

bool exists(const char* file) { return platform::path_exists(key_file_path(file)); }

bool was_read(const key_file& file, const char* name) {
  if (!file.was_read()) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "cert_util_init: Cannot read %s; there can be no legacy connection without it",
                   key_file_path(name).c_str());
  }
  return file.was_read();
}

// The failure line takes OpenSSL's result.
[[gnu::format(printf, 2, 0)]] x509_ptr load_certificate(const char* name, const char* failure) {
  key_file file{name, key_file::content::public_certificate};
  if (!was_read(file, name)) return nullptr;
  x509_ptr certificate = get_x509_cert_from_pem(text_before_nul(file.bytes()));
  if (!certificate) openssl_step_failed(failure, 0);
  return certificate;
}

// Deciphered inside the key_file, which wipes it.
evp_pkey_ptr load_private_key() {
  key_file aes_key{legacy_key_aes_file};
  key_file block{legacy_key_file};
  if (!was_read(aes_key, legacy_key_aes_file) || !was_read(block, legacy_key_file)) return nullptr;

  const eZUVO_ERR status =
      aes_key.bytes().size() == aes_256_key_size
          ? zuvo_crypto_aes_256_decrypt_fn(aes_key.bytes().first<aes_256_key_size>(), block.bytes())
          : ZUVO_ERR_INVALID_PARAM;
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CERTIFICATE, status, "cert_util_init: zuvo_crypto_aes_256_decrypt failed");
    return nullptr;
  }
  evp_pkey_ptr key = get_pkey_from_pem(text_before_nul(block.bytes()));
  if (!key) openssl_step_failed("cert_util_init: get_pkey_from_pem: err=%d", 0);
  return key;
}

bool sends_in_chain(SSL_CTX* context, const X509* certificate) {
  constexpr long extra_certificates_only = 1;
  OPENSSL_STACK* chain = nullptr;
  SSL_CTX_ctrl_fn(context, SSL_CTRL_GET_EXTRA_CHAIN_CERTS, extra_certificates_only, &chain);
  for (int i = 0; i < sk_num_fn(chain); ++i) {
    if (X509_cmp_fn(static_cast<const X509*>(sk_value_fn(chain, i)), certificate) == 0) return true;
  }
  return false;
}

bool set_ctx_CA_cert_verification_chain(SSL_CTX* context, X509* root) {
  return X509_STORE_add_cert_fn(SSL_CTX_get_cert_store_fn(context), root) == 1;
}

}  // namespace

bool cZUVO_CERT_UTIL_LEGACY::is_provisioned() {
  return std::ranges::any_of(material_files, exists);
}

eZUVO_ERR cZUVO_CERT_UTIL_LEGACY::cert_util_init() {
  if (initialized_) return ZUVO_SUCCESS;
  certificate_ =
      load_certificate(legacy_certificate_file, "cert_util_init: get_x509_cert_from_pem: err=%d");
  if (!certificate_) return ZUVO_ERR_FAILURE;
  key_ = load_private_key();
  if (!key_) return ZUVO_ERR_FAILURE;
  if (const int result = X509_check_private_key_fn(certificate_.get(), key_.get()); result != 1) {
    return openssl_step_failed("cert_util_init: The key is not the legacy certificate's: err=%d",
                               result);
  }
  root_ = load_certificate(legacy_root_file,
                           "set_ctx_with_root_CA_cert: get_x509_cert_from_pem: err=%d");
  if (!root_) return ZUVO_ERR_FAILURE;
  initialized_ = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR cZUVO_CERT_UTIL_LEGACY::use_cert_for_ctx(SSL_CTX* context) {
  if (const eZUVO_ERR status = use_cert_and_key(context)) return status;
  const eZUVO_ERR status = use_root_ca_cert_for_ctx(context);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "set_ctx_with_cert_and_key: use_root_ca_cert_for_ctx():err=%d", status);
  }
  return status;
}

// Every legacy connection of a client comes here with the same context. The root goes into the
// chain last, so its being there says that all the steps have been taken.
eZUVO_ERR cZUVO_CERT_UTIL_LEGACY::use_root_ca_cert_for_ctx(SSL_CTX* context) const {
  if (sends_in_chain(context, root_.get())) return ZUVO_SUCCESS;
  admit_certificate(context, root_.get());
  if (!set_ctx_CA_cert_verification_chain(context, root_.get())) {
    return openssl_step_failed(
        "use_root_ca_cert_for_ctx: set_ctx_CA_cert_verification_chain: err=%d", ZUVO_ERR_FAILURE);
  }
  if (const int result = SSL_CTX_add_client_CA_fn(context, root_.get()); result <= 0) {
    return openssl_step_failed("use_root_ca_cert_for_ctx: SSL_CTX_add_client_CA: err=%d", result);
  }
  x509_ptr copy{X509_dup_fn(root_.get())};
  const long result = copy ? SSL_CTX_ctrl_fn(context, SSL_CTRL_EXTRA_CHAIN_CERT, 0, copy.get()) : 0;
  if (result <= 0) {
    return openssl_step_failed("use_root_ca_cert_for_ctx: SSL_CTX_add_extra_chain_cert: err=%d",
                               result);
  }
  static_cast<void>(copy.release());  // the context has it now
  ZUVO_LOG_DETAIL(CERTIFICATE, "use_root_ca_cert_for_ctx: Legacy Root CA certificate loaded");
  return ZUVO_SUCCESS;
}

}  // namespace zarko
