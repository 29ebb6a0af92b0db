#include "signalling/tls/verdict.h"

#include <algorithm>

#include "config/env.h"
#include "crypto/certs/certificates.h"
#include "crypto/certs/encoding.h"
#include "runtime/event_log.h"
#include "runtime/util/punycode.h"

namespace zarko::scnet {
namespace {

constexpr size_t name_capacity = 256;

scnet_thumbprint sha256(std::initializer_list<byte_view> pieces) {
  SHA256_CTX context;
  scnet_thumbprint digest{};
  SHA256_Init_fn(&context);
  for (const byte_view piece : pieces) SHA256_Update_fn(&context, piece.data(), piece.size());
  SHA256_Final_fn(digest.data(), &context);
  return digest;
}

bool announce_if_legacy(const X509* certificate, const char* observer) {
  const bool legacy = is_legacy_certificate(certificate);
  ZUVO_LOG_INFO(SCNET, "(%s): Peer presented %s certificate", observer,
                legacy ? "legacy" : "non-legacy");
  return legacy;
}

cert_verification verify(X509* certificate) {
  cert_verification type = cert_verification::not_verified;
  zuvo_certificate_utility_verify_x509_certificate(certificate, &type);
  return type;
}

bool scnet_validate_by_thumbprint_hash(X509* certificate, const schan_target& target) {
  // A plain tag carries no thumbprint.
  if (text_of(target.session_id).starts_with("pri0")) return false;

  const std::vector<uint8_t> der = certificate_der(certificate);
  if (der.empty()) {
    ZUVO_LOG_ERROR(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_validate_by_thumbprint_hash): certificate bytes could not be extracted, therefore could not be validated.");
    return false;
  }
  const bool matches = thumbprint_hash(der, target.session_id) == target.thumbprint_hash;
  ZUVO_LOG_INFO_RC(SCNET, matches ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE,
                   "(scnet_validate_by_thumbprint_hash): thumbprint hash comparison %s",
                   matches ? "succeeded" : "failed");
  return matches;
}

bool matches_broker_digest(const X509* certificate, byte_view digest) {
  bool matches = false;
  return !digest.empty() &&
         zuvo_cert_utility_cert_matches_hash(certificate, digest, matches) == ZUVO_SUCCESS &&
         matches;
}

// The thumbprint names the certificate for this session, the broker's digest for any session.
bool is_session_bound(X509* certificate, const schan_target& target) {
  return scnet_validate_by_thumbprint_hash(certificate, target) ||
         matches_broker_digest(certificate, target.broker_digest);
}

// A trusted CA vouches for a name, and only the name that the client asked for will do.
bool names_the_server(X509* certificate, const std::string& name) {
  const cert_name_match match = zuvo_cert_utility_certificate_names(certificate, name);
  if (match.matches || zuvo_cert_utility_certificate_names(certificate, ascii_name(name)).matches) {
    return true;
  }
  // Each side says what kind of name it is: an address held against a DNS name or the CN that
  // reads the same is still no match.
  ZUVO_LOG_ERROR(
      SCNET, ZUVO_ERR_FAILURE,
      "(scnet_check_cert): Warning: Certificate %s (%s) does not match the %s requested (%s)",
      match.compared_kind, match.compared.c_str(), match.is_address ? "address" : "SNI",
      name.c_str());
  return false;
}

cert_status scnet_check_cert(X509* certificate, const schan_target& target) {
  if (is_session_bound(certificate, target)) return cert_status::session_bound;
  const cert_verification type = verify(certificate);
  if (type == cert_verification::legacy_root) return cert_status::legacy;
  if (type != cert_verification::trusted_root) return cert_status::invalid;

  if (env_uint8("zarko.ssl_cert_accept_third_party_certs") != 1) {
    ZUVO_LOG_CRITICAL(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_check_cert): ---> Server's non-BQS, non-pre-Vellmoor certificate failed thumbprint validation; certificate type = %d, CA verification not supported. Invalid.",
        static_cast<int>(type));
    return cert_status::invalid;
  }
  return names_the_server(certificate, target.certificate_name) ? cert_status::trusted_ca
                                                                : cert_status::invalid;
}

// What a tag that binds the server accepts is stated in the README's "Which servers it accepts".
// The thumbprint is compared even for the legacy certificate, so that the log has the comparison
// as it has it for any other certificate.
cert_status check_bound_cert(X509* certificate, const schan_target& target, bool is_legacy) {
  const bool is_bound = is_session_bound(certificate, target);
  if (is_legacy) {
    ZUVO_LOG_CRITICAL(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_check_cert): ---> Server presented the legacy certificate, which a session tag with a thumbprint does not accept. Invalid.");
    return cert_status::invalid;
  }
  if (is_bound) return cert_status::session_bound;
  ZUVO_LOG_CRITICAL(
      SCNET, ZUVO_ERR_FAILURE,
      "(scnet_check_cert): ---> Server's certificate failed thumbprint validation, and the session tag accepts no other. Invalid.");
  return cert_status::invalid;
}

std::optional<cert_status> judge_legacy_client(X509* certificate, bool is_legacy) {
  if (!is_legacy && verify(certificate) != cert_verification::legacy_root) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                      "(server_verify_callback): Pre-Mirel presented non-legacy certificate");
    return std::nullopt;
  }
  ZUVO_LOG_INFO(
      SCNET,
      "(scnet_open_accepted_socket): Legacy Client presented legacy certificate (current value of cert_type is %d)",
      static_cast<int>(cert_status::legacy));
  return cert_status::legacy;
}

}  // namespace

scnet_thumbprint thumbprint_hash(byte_view der, const scnet_session_id& session_id) {
  return sha256({der, sha256({session_id})});
}

std::string ascii_name(const std::string& server_name) {
  std::string name;
  return zuvo_utf8_to_punycode(server_name, name_capacity, name) == ZUVO_SUCCESS ? name
                                                                                 : server_name;
}

bool is_legacy_certificate(const X509* certificate) {
  bool legacy = false;
  return zuvo_cert_utility_compare_with_legacy(certificate, legacy) == ZUVO_SUCCESS && legacy;
}

cert_status judge_server(X509* certificate, const schan_target& target) {
  if (!certificate) return cert_status::invalid;
  const bool is_legacy = announce_if_legacy(certificate, "client_verify_callback");
  if (is_legacy && !target.tag_binds_server) return cert_status::legacy;
  zuvo_certificate_utility_print_x509_cert(
      certificate,
      "(scnet_client_open_ssl): Certificate sent by the Mirel server to open the SSL connection");
  return target.tag_binds_server ? check_bound_cert(certificate, target, is_legacy)
                                 : scnet_check_cert(certificate, target);
}

std::optional<cert_status> judge_client(SSL* connection, X509* certificate, bool is_legacy_client) {
  if (!certificate && is_legacy_client) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE,
                   "(scnet_open_accepted_socket): Legacy Client presented no certificate.");
    return std::nullopt;
  }
  if (!certificate) {
    ZUVO_LOG_INFO(
        SCNET,
        "(scnet_open_accepted_socket): Client presented no certificate. Must be MIREL conversation.");
    return cert_status::unknown;
  }

  const bool is_legacy = announce_if_legacy(certificate, "server_verify_callback");
  zuvo_certificate_utility_print_x509_cert(
      certificate,
      "(scnet_open_accepted_socket): Client presented this certificate to be verified");
  if (is_legacy_client) return judge_legacy_client(certificate, is_legacy);

  if (const long result = SSL_get_verify_result_fn(connection); result != X509_V_OK) {
    ZUVO_LOG_ERROR(
        SCNET, ZUVO_ERR_FAILURE,
        "(scnet_open_accepted_socket): SSL_get_verify_result() failed, ssl_rv = %ld -- terminating!",
        result);
    return std::nullopt;
  }
  if (is_legacy) return cert_status::legacy;
  ZUVO_LOG_INFO(
      SCNET, "(server_verify_callback): Mirel peer presented valid externally signed certificate");
  return cert_status::trusted_ca;
}

}  // namespace zarko::scnet
