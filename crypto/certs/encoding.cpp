#include "crypto/certs/encoding.h"

#include "runtime/event_log.h"

namespace zarko {
namespace {

bio_ptr bio_over(byte_view bytes) {
  return bio_ptr{BIO_new_mem_buf_fn(bytes.data(), static_cast<int>(bytes.size()))};
}

// Without a callback OpenSSL would prompt on the host application's terminal.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// The line shows the null result, then the library, function and reason of OpenSSL's last error.
[[gnu::format(printf, 1, 0)]] void log_pem_failure(const char* format) {
  const unsigned long error = ERR_peek_last_error_fn();
  const auto text = [](const char* from) { return from != nullptr ? from : ""; };
  ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_NULL_POINTER, format, 0UL,
                 text(ERR_lib_error_string_fn(error)), text(ERR_func_error_string_fn(error)),
                 text(ERR_reason_error_string_fn(error)));
}

struct pem_failures {
  const char* no_bio;
  const char* not_read;
};

template <typename Owner>
Owner from_pem(std::string_view pem, auto& read, const pem_failures& failures) {
  const bio_ptr in = bio_over(bytes_of(pem));
  Owner decoded{in ? read(in.get(), nullptr, no_pass_phrase, nullptr) : nullptr};
  if (!decoded) log_pem_failure(in ? failures.not_read : failures.no_bio);
  return decoded;
}

}  // namespace

x509_ptr get_x509_cert_from_der(byte_view der) {
  const bio_ptr in = bio_over(der);
  if (!in) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                       "get_x509_cert_from_der: BIO_new_mem_buf_fn call failed.");
    return nullptr;
  }
  x509_ptr certificate{d2i_X509_bio_fn(in.get(), nullptr)};
  if (!certificate) {
    ZUVO_LOG_DETAIL_RC(
        CERTIFICATE, ZUVO_ERR_FAILURE,
        "get_x509_cert_from_der: d2i_X509_bio call failed to decode x509 cert from DER.");
  }
  return certificate;
}

x509_ptr get_x509_cert_from_pem(std::string_view pem) {
  return from_pem<x509_ptr>(
      pem, PEM_read_bio_X509_fn,
      {"get_x509_cert_from_pem: BIO_new_mem_buf: bCert=%08lx, err=%s:%s:%s",
       "get_x509_cert_from_pem: PEM_read_bio_X509: x509=%08lx, err=%s:%s:%s"});
}

evp_pkey_ptr get_pkey_from_pem(std::string_view pem) {
  return from_pem<evp_pkey_ptr>(
      pem, PEM_read_bio_PrivateKey_fn,
      {"get_pkey_from_pem: BIO_new_mem_buf: bCert=%08lx, err=%s:%s:%s",
       "get_pkey_from_pem: PEM_read_bio_PrivateKey: pkey=%08lx, err=%s:%s:%s"});
}

std::vector<uint8_t> certificate_der(const X509* certificate) {
  const int size = i2d_X509_fn(certificate, nullptr);
  if (size <= 0) return {};
  std::vector<uint8_t> der(size);
  uint8_t* next = der.data();
  if (i2d_X509_fn(certificate, &next) != size) return {};
  return der;
}

}  // namespace zarko
