// The names in a certificate, and whether a host name is among them.
//
// This serves the host role's choice of its own certificate. It is too lenient to check a peer: an
// alternative name matches any part of itself.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

namespace zarko {

// Each text is cut at 255 characters.
struct x509_sni_match {
  // In the subject or the alternative names, with regard to case.
  bool has_substring(std::string_view substring) const;

  // An empty host name matches any certificate.
  bool matches_host_name(std::string_view host_name) const;

  std::string subject;  // in its one-line form
  std::string commonName;
  std::string alternative_names;  // DNS names, e-mail addresses and URIs, each followed by ";"
};

x509_sni_match init_x509_sni_match(const X509* certificate);

// After RFC 6125, 6.4.3: one "*" at most, in the first of at least three labels.
bool wildcard_match(std::string_view name, std::string_view pattern);

}  // namespace zarko
