#include "crypto/certs/name_match.h"

#include <array>
#include <atomic>

#include "crypto/interface/crypto_interface.h"
#include "platform/ascii.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr size_t max_text_length = 255;
constexpr size_t none = std::string_view::npos;

std::string lower_case(std::string_view text) {
  std::string lower{text};
  std::ranges::transform(lower, lower.begin(), platform::ascii_lower);
  return lower;
}

std::string alternative_names_of(const X509* certificate) {
  auto* const names = static_cast<OPENSSL_STACK*>(
      X509_get_ext_d2i_fn(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::string list;
  for (int i = 0; i < sk_num_fn(names); ++i) {
    const auto& name = *static_cast<const GENERAL_NAME*>(sk_value_fn(names, i));
    ZUVO_LOG_DETAIL(CERTIFICATE, "init_x509_sni_match(): subjectAltName of cert contains type <%d>",
                    name.type);
    if (name.type != GEN_DNS && name.type != GEN_EMAIL && name.type != GEN_URI) continue;
    list += text_before_nul({ASN1_STRING_get0_data_fn(name.d.ia5),
                             static_cast<size_t>(ASN1_STRING_length_fn(name.d.ia5))});
    list += ';';
  }
  sk_pop_free_fn(names, [](void* name) { GENERAL_NAME_free_fn(static_cast<GENERAL_NAME*>(name)); });
  return list.substr(0, max_text_length);
}

// Why a pattern with a "*" may not be used, or null.
const char* wildcard_refusal(std::string_view pattern) {
  if (std::ranges::count(pattern, '*') > 1) return "wildcard string with multiple '*' not allowed";
  const size_t dot = pattern.find('.');
  if (dot == none || dot < pattern.find('*')) return "'*' must be before '.'";
  if (std::ranges::count(pattern, '.') < 2) return "wildcard string must have more than one '.'";
  return nullptr;
}

void log_wildcard_notice_once(const char* refusal) {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  if (refusal != nullptr) {
    ZUVO_LOG_DETAIL(CERTIFICATE,
                    "wildcard_match: Applying restrictive wildcard rules from RFC6125 (6.4.3): %s",
                    refusal);
  } else {
    ZUVO_LOG_DETAIL(CERTIFICATE,
                    "wildcard_match: Applying restrictive wildcard rules from RFC6125 (6.4.3)");
  }
}

}  // namespace

x509_sni_match init_x509_sni_match(const X509* certificate) {
  const X509_NAME* const subject = X509_get_subject_name_fn(certificate);
  std::array<char, max_text_length + 1> one_line{};
  std::array<char, max_text_length + 1> common_name{};
  X509_NAME_oneline_fn(subject, one_line.data(), one_line.size());
  X509_NAME_get_text_by_NID_fn(subject, NID_commonName, common_name.data(), common_name.size());

  x509_sni_match names{one_line.data(), common_name.data(), alternative_names_of(certificate)};
  ZUVO_LOG_DETAIL(CERTIFICATE, "init_x509_sni_match(): subject of cert is: \"%s\"",
                  names.subject.c_str());
  ZUVO_LOG_DETAIL(CERTIFICATE, "init_x509_sni_match(): subjectAltName of cert is: \"%s\"",
                  names.alternative_names.c_str());
  return names;
}

bool x509_sni_match::has_substring(std::string_view substring) const {
  return subject.find(substring) != none || alternative_names.find(substring) != none;
}

bool x509_sni_match::matches_host_name(std::string_view host_name) const {
  const std::string host = lower_case(host_name);
  const std::string pattern = lower_case(commonName);
  if (host.empty() || host == pattern) return true;

  const bool internationalised = pattern.find("xn--") != none;
  if (!internationalised && wildcard_match(host, pattern)) return true;
  return lower_case(alternative_names).find(host) != none;
}

bool wildcard_match(std::string_view name, std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == none) return platform::equal_ignoring_case(name, pattern);

  const char* const refusal = wildcard_refusal(pattern);
  log_wildcard_notice_once(refusal);

  // With as many dots on both sides, the "*" cannot stand for one. The two ends may overlap.
  return refusal == nullptr && std::ranges::count(name, '.') == std::ranges::count(pattern, '.') &&
         name.starts_with(pattern.substr(0, star)) && name.ends_with(pattern.substr(star + 1));
}

}  // namespace zarko
