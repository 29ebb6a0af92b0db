#include "crypto/certs/store.h"

#include <algorithm>

#include "platform/ascii.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

// In the first byte of the key usage.
constexpr uint8_t key_encipherment = 0x20;
constexpr uint8_t data_encipherment = 0x10;
constexpr uint8_t encipher_only = 0x01;

// In the second.
constexpr uint8_t decipher_only = 0x80;

bool usage_allows_encryption(const platform::stored_certificate& certificate) {
  if (!certificate.key_usage) {
    ZUVO_LOG_DETAIL(
        CERTIFICATE,
        "cZUVO_CERT_STORE_WIN Checking certificate usage - usage could not be retrieved - allowing");
    return true;
  }
  const auto [first, second] = *certificate.key_usage;
  if ((first & (key_encipherment | data_encipherment)) && !(first & encipher_only) &&
      !(second & decipher_only)) {
    ZUVO_LOG_DETAIL(
        CERTIFICATE,
        "cZUVO_CERT_STORE_WIN Checking certificate usage - CertGetIntendedKeyUsage returned %02x %02x -- allowed",
        first, second);
    return true;
  }
  ZUVO_LOG_DETAIL(
      CERTIFICATE,
      "cZUVO_CERT_STORE_WIN Checking certificate usage - usage does not support encryption (%02x %02x) -- disallowed",
      first, second);
  return false;
}

bool matches(const platform::stored_certificate& certificate, const cert_search& search) {
  if (search.kind == cert_search::by::friendly_name) {
    return !certificate.friendly_name.empty() && certificate.friendly_name == search.text;
  }
  const auto same_letter = [](char a, char b) {
    return platform::ascii_lower(a) == platform::ascii_lower(b);
  };
  const std::string& subject = certificate.subject;
  return search.text.empty() || std::search(subject.begin(), subject.end(), search.text.begin(),
                                            search.text.end(), same_letter) != subject.end();
}

}  // namespace

eZUVO_ERR cZUVO_CERT_STORE_WIN::open_cert_store(const std::string& name) {
  close_cert_store();
  int error = 0;
  store_ = platform::certificate_store::open(name, error);
  if (!store_) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, error,
                       "cZUVO_CERT_STORE_WIN::open_cert_store: Failed to open cert store %s",
                       name.c_str());
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE,
                  "cZUVO_CERT_STORE_WIN::open_cert_store: opened certificate store: %s",
                  name.c_str());
  return ZUVO_SUCCESS;
}

void cZUVO_CERT_STORE_WIN::close_cert_store() {
  store_.reset();
  certificates_.reset();
  position_ = 0;
}

const platform::stored_certificate* cZUVO_CERT_STORE_WIN::get_next_cert(const cert_search& search) {
  if (!store_) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                       "cZUVO_CERT_STORE_WIN::get_next_cert: Error %s", "cert store not open!");
    return nullptr;
  }
  if (!certificates_) {
    std::vector<std::string> refusals;
    certificates_ = store_->certificates(&refusals);
    for (const std::string& refusal : refusals) {
      ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_NOT_AUTHORIZED,
                     "cZUVO_CERT_STORE_WIN::get_next_cert: %s", refusal.c_str());
    }
  }
  while (position_ < certificates_->size()) {
    const platform::stored_certificate& candidate = (*certificates_)[position_++];
    if (matches(candidate, search) && usage_allows_encryption(candidate)) return &candidate;
  }
  return nullptr;
}

}  // namespace zarko
