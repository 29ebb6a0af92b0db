#include "crypto/certs/cert_util.h"

#include "crypto/certs/encoding.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {
namespace {

// The strength in bits that security levels 1 to 5 demand.
constexpr int level_demands[] = {80, 112, 128, 192, 256};

int strength_of(X509* certificate) {
  const int key_bits = EVP_PKEY_get_security_bits_fn(X509_get0_pubkey_fn(certificate));

  // Nothing rests on a certificate's signature of itself, and OpenSSL does not weigh it.
  if (X509_get_extension_flags_fn(certificate) & EXFLAG_SS) return key_bits;
  int signature_bits = 0;
  X509_get_signature_info_fn(certificate, nullptr, nullptr, &signature_bits, nullptr);
  return std::min(key_bits, signature_bits);
}

}  // namespace

void admit_certificate(SSL_CTX* context, X509* certificate) {
  const int strength = strength_of(certificate);
  const int level = static_cast<int>(
      std::ranges::count_if(level_demands, [&](int demand) { return demand <= strength; }));
  if (level >= SSL_CTX_get_security_level_fn(context)) return;
  ZUVO_LOG_INFO(CERTIFICATE, "%s: lowering the TLS security level to %d for a weak certificate",
                __func__, level);
  SSL_CTX_set_security_level_fn(context, level);
}

eZUVO_ERR openssl_step_failed(const char* format, long result) {
  ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE, format, static_cast<int>(result));
  print_openssl_errors();
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR cZUVO_CERT_UTIL::use_cert_and_key(SSL_CTX* context) const {
  if (!initialized_) return ZUVO_ERR_NOT_READY;
  ZUVO_ASSERT(key_ && context != nullptr);
  admit_certificate(context, certificate_.get());
  if (const int result = SSL_CTX_use_certificate_fn(context, certificate_.get()); result <= 0) {
    return openssl_step_failed("use_cert_for_ctx: SSL_CTX_use_certificate_fn failed err=%d",
                               result);
  }
  if (const int result = SSL_CTX_use_PrivateKey_fn(context, key_.get()); result <= 0) {
    return openssl_step_failed("use_cert_for_ctx: SSL_CTX_use_PrivateKey: err=%d", result);
  }
  if (const int result = SSL_CTX_check_private_key_fn(context); result <= 0) {
    return openssl_step_failed("set_ctx_with_cert_and_key: SSL_CTX_check_private_key: err=%d",
                               result);
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
