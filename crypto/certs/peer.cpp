// What the TLS channel asks about a peer's certificate: who issued it, whether it is a known one,
// and what it says.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/env.h"
#include "crypto/certs/certificates.h"
#include "crypto/certs/legacy.h"
#include "crypto/certs/verify.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"

namespace zarko {
namespace {

// ---- Verification

immortal<std::optional<std::string>> ca_store_name;  // read once

eZUVO_ERR read_ca_store_name() {
  if (*ca_store_name) return ZUVO_SUCCESS;
  std::string name;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_string_by_name("zarko.ca_cert_store_name", name)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, status,
        "_verify_x509_certificate: Failed to retrieve Certificate Authority Store Name from env mgr.");
    return status;
  }
  *ca_store_name = std::move(name);
  return ZUVO_SUCCESS;
}

bool has_trusted_root(X509* certificate) {
  if (const eZUVO_ERR status =
          cZUVO_CERT_VERIFY_WIN{}.verify_certificate(certificate, **ca_store_name)) {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "_verify_x509_certificate: Certificate verification with CA certificate failed");
    return false;
  }
  ZUVO_LOG_DETAIL(
      CERTIFICATE,
      "_verify_x509_certificate: Certificate verification with CA certificate succeeded");
  return true;
}

eZUVO_ERR verify_under_legacy_root(X509* certificate, X509* root) {
  store_verifier verifier;
  eZUVO_ERR status = verifier.init_verify();
  if (status == ZUVO_SUCCESS) status = verifier.add_ca_certificate(root);
  if (status == ZUVO_SUCCESS) status = verifier.verify_certificate(certificate);
  if (status == ZUVO_SUCCESS) {
    ZUVO_LOG_DETAIL(CERTIFICATE,
                    "_verify_x509_certificate: Legacy certificate verification succeeded.");
  } else {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "_verify_x509_certificate: Certificate is not a legacy certificate.");
  }
  return status;
}

// ---- Digests

// Empty on failure.
std::vector<uint8_t> digest_of(const X509* certificate, const EVP_MD* algorithm) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned size = 0;
  if (X509_digest_fn(certificate, algorithm, digest.data(), &size) != 1) return {};
  return {digest.begin(), digest.begin() + size};
}

eZUVO_ERR begins_with_digest(byte_view expected, const X509* certificate, const EVP_MD* algorithm,
                             bool& matches) {
  const std::vector<uint8_t> digest = digest_of(certificate, algorithm);
  if (digest.empty()) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "zuvo_cert_utility_cert_matches_hash: X509_digest call failed.");
    return ZUVO_ERR_FAILURE;
  }
  matches = text_of(expected).starts_with(text_of(digest));
  return ZUVO_SUCCESS;
}

// The line shows the first eight bytes.
[[gnu::format(printf, 1, 0)]] void log_digest(const char* format, byte_view digest) {
  ZUVO_LOG_DETAIL(CERTIFICATE, format, digest[0], digest[1], digest[2], digest[3], digest[4],
                  digest[5], digest[6], digest[7]);
}

// Most machines have no legacy material, and every handshake asks: that is no error.
const X509* legacy_certificate() {
  if (!zuvo_certificate_legacy_is_installed() && cZUVO_CERT_UTIL_LEGACY::is_provisioned()) {
    const eZUVO_ERR status = zuvo_certificate_utility_install_cert_by_type(ZUVO_CERT_TYPE_LEGACY);
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "zuvo_cert_utility_compare_with_legacy: Legacy Certificate created %s",
                   status == ZUVO_SUCCESS ? "success" : "failed");
  }
  const cZUVO_CERT_UTIL_LEGACY* const legacy = installed_legacy_utility();
  return legacy != nullptr ? legacy->get_cert_and_key().certificate : nullptr;
}

// ---- The name

constexpr int not_an_address = -2;  // from X509_check_ip_asc

// The alternative names that a host name or an address is held against, as the log shows them.
struct alternative_names {
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;
};

byte_view bytes_of(const ASN1_STRING* text) {
  return {ASN1_STRING_get0_data_fn(text), static_cast<size_t>(ASN1_STRING_length_fn(text))};
}

// Dotted for IPv4; eight groups of hexadecimal digits for IPv6.
std::string address_text(byte_view address) {
  constexpr size_t ipv4_size = 4;
  std::string text;
  char piece[8];
  for (size_t i = 0; i < address.size(); ++i) {
    if (address.size() == ipv4_size) {
      std::snprintf(piece, sizeof piece, "%s%u", i == 0 ? "" : ".", unsigned{address[i]});
    } else {
      std::snprintf(piece, sizeof piece, "%s%02x", i == 0 || i % 2 != 0 ? "" : ":",
                    unsigned{address[i]});
    }
    text += piece;
  }
  return text;
}

// Each name whole, even past a NUL: the log shows what the certificate holds.
alternative_names alternative_names_of(const X509* certificate) {
  alternative_names found;
  auto* const names = static_cast<OPENSSL_STACK*>(
      X509_get_ext_d2i_fn(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_num_fn(names); ++i) {
    const auto& name = *static_cast<const GENERAL_NAME*>(sk_value_fn(names, i));
    if (name.type == GEN_DNS) found.hosts.emplace_back(text_of(bytes_of(name.d.ia5)));
    if (name.type == GEN_IPADD) found.addresses.push_back(address_text(bytes_of(name.d.iPAddress)));
  }
  sk_pop_free_fn(names, [](void* name) { GENERAL_NAME_free_fn(static_cast<GENERAL_NAME*>(name)); });
  return found;
}

// The first common name, which a certificate without alternative names is known by.
std::string common_name_of(const X509* certificate) {
  constexpr size_t max_common_name = 256;
  std::array<char, max_common_name + 1> name{};
  const int length =
      X509_NAME_get_text_by_NID_fn(X509_get_subject_name_fn(certificate), NID_commonName,
                                   name.data(), static_cast<int>(max_common_name));
  return {name.data(), static_cast<size_t>(std::max(length, 0))};
}

// The names joined by ", " and cut to 255 characters. A NUL inside a name becomes a space, since
// the text goes into the log through %s; the log itself blanks whatever else a terminal would act
// on.
std::string names_for_the_log(const std::vector<std::string>& names) {
  constexpr size_t max_length = 255;
  constexpr std::string_view separator = ", ";
  constexpr std::string_view cut_mark = "...";
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  std::ranges::replace(text, '\0', ' ');
  if (text.size() > max_length) text.replace(max_length - cut_mark.size(), text.npos, cut_mark);
  return text;
}

// ---- The readable form

bool is_hex_dump(std::string_view piece) {
  const auto hex = [&](size_t i) { return std::isxdigit(static_cast<unsigned char>(piece[i])); };
  return piece.size() >= 5 && hex(0) && hex(1) && piece[2] == ':' && hex(3) && hex(4);
}

void log_piece(std::string_view piece) {
  constexpr std::string_view white_space = " \t\n\v\f\r";
  constexpr std::string_view dull_headings[] = {"Validity", "Exponent", "Modulus", "X509v3 "};
  piece.remove_prefix(std::min(piece.find_first_not_of(white_space), piece.size()));
  const auto is_heading = [&](std::string_view heading) { return piece.starts_with(heading); };
  if (piece.empty() || is_hex_dump(piece) || std::ranges::any_of(dull_headings, is_heading)) return;

  // The log blanks what a terminal would act on; a NUL, which would end the text, is blanked here.
  std::string line{piece.substr(0, piece.find_last_not_of(white_space) + 1)};
  std::ranges::replace(line, '\0', ' ');
  ZUVO_LOG_INFO(CERTIFICATE, "   --> %s", line.c_str());
}

}  // namespace

eZUVO_ERR zuvo_certificate_utility_verify_x509_certificate(X509* certificate,
                                                           cert_verification* type) {
  if (const eZUVO_ERR status = read_ca_store_name()) return status;
  const bool trusted = has_trusted_root(certificate);
  cert_verification found =
      trusted ? cert_verification::trusted_root : cert_verification::not_verified;

  eZUVO_ERR status = ZUVO_ERR_FAILURE;
  if (const cZUVO_CERT_UTIL_LEGACY* legacy = installed_legacy_utility()) {
    if (trusted) {
      ZUVO_LOG_INFO(
          CERTIFICATE,
          "_verify_x509_certificate: Identifying issuer, of accepted certificate, in case legacy certificate is in certificate store.");
    }
    status = verify_under_legacy_root(certificate, legacy->root_ca_certificate());
    if (status == ZUVO_SUCCESS) found = cert_verification::legacy_root;
  }
  if (found == cert_verification::not_verified) return status;

  ZUVO_LOG_INFO(
      CERTIFICATE,
      "_verify_x509_certificate: Certificate verification succeeded, certificate type = %d",
      static_cast<int>(found));
  if (type != nullptr) *type = found;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_cert_utility_compare_with_legacy(const X509* certificate, bool& is_legacy) {
  is_legacy = false;
  const X509* const legacy = legacy_certificate();
  if (legacy == nullptr) {
    ZUVO_LOG_DETAIL(CERTIFICATE, "%s: there is no legacy certificate to compare with", __func__);
    return ZUVO_SUCCESS;
  }
  const std::vector<uint8_t> digest = digest_of(certificate, EVP_sha1_fn());
  const std::vector<uint8_t> legacy_digest = digest_of(legacy, EVP_sha1_fn());
  if (digest.empty() || legacy_digest.empty()) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "zuvo_certificate_utility_commpare_with_legacy: X509_digest function call failed.");
    return ZUVO_ERR_FAILURE;
  }
  log_digest(
      "zuvo_cert_utility_compare_with_legacy: hash for cert bytes: %02x %02x %02x %02x  %02x %02x %02x %02x",
      digest);
  log_digest(
      "zuvo_cert_utility_compare_with_legacy: hash for legacy bytes: %02x %02x %02x %02x  %02x %02x %02x %02x",
      legacy_digest);
  is_legacy = digest == legacy_digest;
  ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_SUCCESS,
                 "%s: successful comparison with legacy cert, result: %s", __func__,
                 is_legacy ? "true" : "false");
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_cert_utility_cert_matches_hash(const X509* certificate, byte_view expected,
                                              bool& matches) {
  matches = false;
  const eZUVO_ERR status = begins_with_digest(expected, certificate, EVP_sha1_fn(), matches);
  if (status != ZUVO_SUCCESS || matches) return status;
  ZUVO_LOG_INFO_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "%s: X509_digest(sha1) call failed, try X509_digest(sha256)", __func__);
  return begins_with_digest(expected, certificate, EVP_sha256_fn(), matches);
}

cert_name_match zuvo_cert_utility_certificate_names(X509* certificate, const std::string& name) {
  const alternative_names alternatives = alternative_names_of(certificate);
  const bool has_alternatives = !alternatives.hosts.empty() || !alternatives.addresses.empty();
  // An address is matched only by an address; X509_check_ip_asc tells one from a host name.
  const int as_address = X509_check_ip_asc_fn(certificate, name.c_str(), 0);
  const bool is_address = as_address != not_an_address;
  const std::vector<std::string> common_name{common_name_of(certificate)};
  const std::vector<std::string>& same_kind =
      is_address ? alternatives.addresses : alternatives.hosts;
  const std::vector<std::string>& other_kind =
      is_address ? alternatives.hosts : alternatives.addresses;
  // What the name was held against; where the certificate has none of its kind, the names it does
  // have, so that the line says whom it is for.
  const std::vector<std::string>& shown = !same_kind.empty()    ? same_kind
                                          : !other_kind.empty() ? other_kind
                                                                : common_name;
  const bool one = shown.size() == 1;
  cert_name_match match{.is_address = is_address,
                        .compared = names_for_the_log(shown),
                        .compared_kind = &shown == &common_name ? "CN"
                                         : &shown == &alternatives.addresses
                                             ? (one ? "IP address" : "IP addresses")
                                             : (one ? "DNS name" : "DNS names")};
  if (name.empty()) return match;
  if (is_address) {
    match.matches = as_address == 1;
    return match;
  }
  // A name written whole, with the root's empty label after its final dot, is the same name.
  std::string_view host = name;
  if (host.size() > 1 && host.ends_with('.')) host.remove_suffix(1);
  // The common name counts only in a certificate without alternative names, and a "*" only as
  // the whole of the leftmost label.
  const unsigned flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                         (has_alternatives ? X509_CHECK_FLAG_NEVER_CHECK_SUBJECT : 0);
  match.matches = X509_check_host_fn(certificate, host.data(), host.size(), flags, nullptr) == 1;
  return match;
}

void zuvo_certificate_utility_print_x509_cert(X509* certificate, const char* title) {
  if (certificate == nullptr) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_INVALID_PARAM,
                   "print_x509_cert routine was called with no certificate (cert=NULL)!");
    return;
  }
  const bio_ptr out{BIO_new_fn(BIO_s_mem_fn())};
  ZUVO_ASSERT(out);
  X509_print_ex_fn(
      out.get(), certificate, XN_FLAG_SEP_COMMA_PLUS,
      X509_FLAG_NO_HEADER | X509_FLAG_NO_VERSION | X509_FLAG_NO_SERIAL | X509_FLAG_NO_SIGDUMP);
  ERR_clear_error_fn();  // a field that cannot be printed is no failure of the connection
  char* data = nullptr;
  const long size = BIO_get_mem_data_fn(out.get(), &data);
  const std::string_view text{data, static_cast<size_t>(size)};

  if (title != nullptr) ZUVO_LOG_INFO(CERTIFICATE, "%s:", title);
  constexpr std::string_view indent = "     ";
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(indent, start), text.size());
    log_piece(text.substr(start, end - start));
    start = end + indent.size();
  }
}

}  // namespace zarko
