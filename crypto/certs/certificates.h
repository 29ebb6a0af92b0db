// The one place where the rest of the system asks for certificates, its own and its peer's.
//
// There is one utility object for each type of certificate. The first install makes it, and it owns
// its certificate and key until the process ends. The TLS channel is the only caller and has one
// connection at a time, so there is no lock.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

enum eZUVO_CERT_TYPE : int32_t {
  ZUVO_CERT_TYPE_LEGACY = 0,
  ZUVO_CERT_TYPE_EXTERNAL = 1,  // from a certificate store
  ZUVO_CERT_TYPE_SELF_SIGNED = 2,
  ZUVO_CERT_TYPE_NONE = 3,
};

// The values of zarko.ssl_cert_type.
enum eZUVO_SSL_CERT_TYPE_REQ : uint8_t {
  ZUVO_SSL_CERT_TYPE_REQ_DEFAULT = 0,  // external, else self-signed
  ZUVO_SSL_CERT_TYPE_REQ_EXTERNAL = 1,
  ZUVO_SSL_CERT_TYPE_REQ_SELF_SIGNED = 2,
  ZUVO_SSL_CERT_TYPE_REQ_LEGACY = 3,
};

// Under which root a peer's certificate was issued.
enum class cert_verification : uint32_t { legacy_root = 0, trusted_root = 1, not_verified = 3 };

// Borrowed, and null while the type is not set up. An external certificate hands out no key.
struct cert_and_key {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
};

// The registry fills on first use, so this has nothing to do.
eZUVO_ERR zuvo_certificate_init();

// ---- Our own certificates

// Sets the type up, unless that has succeeded before.
eZUVO_ERR zuvo_certificate_utility_install_cert_by_type(eZUVO_CERT_TYPE type,
                                                        cert_and_key* installed = nullptr);

eZUVO_ERR zuvo_certificate_utility_get_cert_and_key_by_type(eZUVO_CERT_TYPE type,
                                                            cert_and_key& installed);

// Lowers the context's security level if the certificate needs that. May be repeated.
eZUVO_ERR zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type(eZUVO_CERT_TYPE type,
                                                                     SSL_CTX* context);

// Host role: installs the type that the configuration asks for, and the legacy type beside it.
// Missing legacy material fails this only when there is no other certificate.
eZUVO_ERR zuvo_certificate_setup_server_ssl_certificate_and_keys(eZUVO_SSL_CERT_TYPE_REQ& requested,
                                                                 eZUVO_CERT_TYPE& loaded,
                                                                 cert_and_key& installed);

// Client role, for a legacy connection: installs the legacy type and loads it into the context.
eZUVO_ERR zuvo_certificate_setup_client_ssl_certificate_and_keys(SSL_CTX* context);

// Whether the legacy type is set up. Without it there can be no legacy connection.
bool zuvo_certificate_legacy_is_installed();

// ---- A peer's certificate

// Against the trusted roots and, if the legacy type is set up, against the legacy root, which takes
// precedence. `type` is written only on success.
eZUVO_ERR zuvo_certificate_utility_verify_x509_certificate(X509* certificate,
                                                           cert_verification* type = nullptr);

// Without usable legacy material no certificate is the legacy one.
eZUVO_ERR zuvo_cert_utility_compare_with_legacy(const X509* certificate, bool& is_legacy);

// Whether `expected` begins with the certificate's SHA-1 or SHA-256 digest.
eZUVO_ERR zuvo_cert_utility_cert_matches_hash(const X509* certificate, byte_view expected,
                                              bool& matches);

struct cert_name_match {
  bool matches = false;
  bool is_address = false;  // `name` was taken as an IP address, not a host name
  // For the log: the alternative names of the kind of `name` (DNS or IP), which it was held
  // against; without any of that kind, the certificate's other alternative names, or its common
  // name when it has none. Joined by ", ", each NUL blanked, cut to 255 characters.
  std::string compared;
  // What `compared` holds: "DNS name", "DNS names", "IP address", "IP addresses" or "CN".
  const char* compared_kind = "CN";
};

// Whether the certificate is one for this host name or address, by the rules of RFC 6125: the DNS
// and IP alternative names, or the common name when there are none. An empty name matches nothing.
cert_name_match zuvo_cert_utility_certificate_names(X509* certificate, const std::string& name);

// Writes the certificate to the event log, in readable form.
void zuvo_certificate_utility_print_x509_cert(X509* certificate, const char* title = nullptr);

}  // namespace zarko
