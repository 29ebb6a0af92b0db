// Certificate stores as folders of PEM files. OpenSSL stands here for the operating system, so it
// is called directly, and whatever errors it queues are taken off again.
#include "platform/certificate_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zarko::platform {
namespace {

constexpr std::string_view root_store = "ROOT";
constexpr std::string_view intermediate_store = "CA";
// Far more than any PEM private key with its certificate chain.
constexpr size_t max_key_file_size = 1 << 20;
// Far more than the system's bundle of all the roots that it trusts.
constexpr size_t max_certificate_file_size = 16 << 20;

template <typename T, auto Free>
using owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

using owned_bio = owned<BIO, BIO_free_all>;
using owned_key = owned<EVP_PKEY, EVP_PKEY_free>;
using owned_x509 = owned<X509, X509_free>;

void free_stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

struct error_scope {
  error_scope() { ERR_set_mark(); }
  ~error_scope() { ERR_pop_to_mark(); }
};

// In place of OpenSSL's prompt on the terminal. Notes in a bool that it was asked.
int refuse_pass_phrase(char*, int, int, void* asked) {
  if (asked != nullptr) *static_cast<bool*>(asked) = true;
  return -1;
}

owned_x509 to_x509(std::span<const uint8_t> der) {
  const uint8_t* next = der.data();
  return owned_x509{d2i_X509(nullptr, &next, static_cast<long>(der.size()))};
}

// Appends the file's certificates, skipping its other PEM blocks. A file of the stores decides
// whom to trust, so it is refused unless its owner and permissions say that no other user could
// have written it; the system's bundle is the system's to guard.
void read_certificates(const std::string& file, const std::string& friendly_name,
                       file_access access, std::vector<stored_certificate>& out,
                       std::vector<std::string>* refusals) {
  std::string refusal;
  std::optional<std::string> text = read_file(file, max_certificate_file_size, access, &refusal);
  if (!refusal.empty() && refusals) refusals->push_back(std::move(refusal));
  if (!text) return;
  const owned_bio in{BIO_new_mem_buf(text->data(), static_cast<int>(text->size()))};
  uint8_t* der = nullptr;
  long size = 0;
  while (in && PEM_bytes_read_bio(&der, &size, nullptr, PEM_STRING_X509, in.get(),
                                  refuse_pass_phrase, nullptr) == 1) {
    if (auto certificate = decode_certificate({der, static_cast<size_t>(size)})) {
      certificate->friendly_name = friendly_name;
      certificate->file = file;
      out.push_back(std::move(*certificate));
    }
    OPENSSL_free(der);
  }
  OPENSSL_cleanse(text->data(), text->size());  // it may hold a private key too
}

// Whether PEM text holds a private key block of any kind ("PRIVATE KEY", "RSA PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY", ...), judged by its label alone.
bool holds_private_key(std::string_view text) {
  constexpr std::string_view label_end = "PRIVATE KEY-----";
  return text.find(label_end) != std::string_view::npos;
}

// The key is a secret, wherever it sits: it is taken only from a file that no other user could
// have written or may read. A certificate's own file that all may read is refused as the key's only
// when it holds a key; it still passes for its certificate.
owned_key read_private_key(const std::string& certificate_file, bool& under_pass_phrase,
                           std::string* refusal) {
  const std::string beside = std::filesystem::path{certificate_file}.replace_extension(".key");
  std::string refused;
  for (const std::string& file : {certificate_file, beside}) {
    std::string why;
    std::optional<std::string> text =
        read_file(file, max_key_file_size, file_access::owner_only, &why);
    if (!why.empty()) {
      // Looked at only to tell whether it was a key that was refused; nothing is taken from it.
      std::optional<std::string> open_text = read_file(file, max_key_file_size);
      if (open_text && holds_private_key(*open_text)) refused = std::move(why);
      if (open_text) OPENSSL_cleanse(open_text->data(), open_text->size());
    }
    if (!text) continue;
    const owned_bio in{BIO_new_mem_buf(text->data(), static_cast<int>(text->size()))};
    owned_key key{
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, refuse_pass_phrase, &under_pass_phrase)
           : nullptr};
    OPENSSL_cleanse(text->data(), text->size());
    if (key) return key;
  }
  if (refusal) *refusal = std::move(refused);
  return nullptr;
}

chain_error to_chain_error(int openssl_error) {
  switch (openssl_error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return chain_not_time_valid;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: return chain_signature_not_valid;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return chain_not_valid_for_usage;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return chain_untrusted_root;
    case X509_V_ERR_PATH_LOOP: return chain_cyclic;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return chain_partial;
    default: return chain_other_error;
  }
}

// Lets the check go on past each error, so that all of them are found.
int collect_error(int ok, X509_STORE_CTX* context) {
  auto& errors = *static_cast<uint32_t*>(X509_STORE_CTX_get_app_data(context));
  if (!ok) errors |= to_chain_error(X509_STORE_CTX_get_error(context));
  return 1;
}

}  // namespace

std::optional<stored_certificate> decode_certificate(std::span<const uint8_t> der) {
  const error_scope errors;
  const owned_x509 x509 = to_x509(der);
  if (!x509) return std::nullopt;

  stored_certificate certificate{.der = {der.begin(), der.end()}};
  const X509_NAME* const subject = X509_get_subject_name(x509.get());
  std::array<char, 1024> text{};
  if (X509_NAME_oneline(subject, text.data(), text.size())) certificate.subject = text.data();
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, text.data(), text.size()) > 0) {
    certificate.display_name = text.data();
  }
  if (X509_get_extension_flags(x509.get()) & EXFLAG_KUSAGE) {
    const uint32_t usage = X509_get_key_usage(x509.get());
    certificate.key_usage = {static_cast<uint8_t>(usage), static_cast<uint8_t>(usage >> 8)};
  }
  return certificate;
}

std::optional<certificate_store> certificate_store::open(std::string_view name, int& error) {
  certificate_store store;
  store.with_system_bundle_ = equal_ignoring_case(name, root_store);
  bool exists = store.with_system_bundle_;

  // The name is only compared with those that are there, so it cannot lead out of the folder.
  const std::string stores =
      product_folder_path(special_folder::program_data).value() + "certificates/";
  for (const std::string& candidate : list_folder(stores)) {
    if (!equal_ignoring_case(candidate, name)) continue;
    exists = true;
    const std::string folder = stores + candidate + path_separator;
    for (const std::string& file : list_folder(folder, "*.pem")) {
      store.files_.push_back(folder + file);
    }
  }
  if (exists) return store;
  error = ENOENT;
  return std::nullopt;
}

std::vector<stored_certificate> certificate_store::own_certificates(
    std::vector<std::string>* refusals) const {
  const error_scope errors;
  std::vector<stored_certificate> found;
  for (const std::string& file : files_) {
    read_certificates(file, std::filesystem::path{file}.stem(), file_access::trusted_owner, found,
                      refusals);
  }
  return found;
}

std::vector<stored_certificate> certificate_store::certificates(
    std::vector<std::string>* refusals) const {
  const error_scope errors;
  std::vector<stored_certificate> found = own_certificates(refusals);
  if (with_system_bundle_) {
    read_certificates(X509_get_default_cert_file(), "", file_access::any, found, nullptr);
  }
  return found;
}

key_export export_private_key(const stored_certificate& certificate, std::vector<uint8_t>& blob,
                              std::string* refusal) {
  const error_scope errors;
  if (refusal) refusal->clear();
  bool under_pass_phrase = false;
  const owned_key key = read_private_key(certificate.file, under_pass_phrase, refusal);
  if (!key) return under_pass_phrase ? key_export::not_exportable : key_export::no_key;

  const owned_x509 x509 = to_x509(certificate.der);
  if (!x509 || !EVP_PKEY_is_a(key.get(), "RSA") ||
      X509_check_private_key(x509.get(), key.get()) != 1) {
    return key_export::wrong_key;
  }
  const owned_bio out{BIO_new(BIO_s_secmem())};
  if (!out || i2b_PrivateKey_bio(out.get(), key.get()) <= 0) return key_export::not_exportable;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  blob.assign(data, data + size);
  return key_export::done;
}

std::optional<uint32_t> check_chain(const stored_certificate& certificate,
                                    const certificate_store& additional,
                                    std::vector<std::string>* refusals) {
  const error_scope scope;
  const owned_x509 leaf = to_x509(certificate.der);
  const owned<X509_STORE, X509_STORE_free> trusted{X509_STORE_new()};
  const owned<STACK_OF(X509), free_stack> others{sk_X509_new_null()};
  const owned<X509_STORE_CTX, X509_STORE_CTX_free> context{X509_STORE_CTX_new()};
  if (!leaf || !trusted || !others || !context) return std::nullopt;

  const auto each_in = [refusals](const std::optional<certificate_store>& store, auto use) {
    if (!store) return;
    for (const stored_certificate& stored : store->own_certificates(refusals))
      use(to_x509(stored.der).get());
  };
  const auto trust = [&](X509* x509) { X509_STORE_add_cert(trusted.get(), x509); };
  const auto offer = [&](X509* x509) { X509_add_cert(others.get(), x509, X509_ADD_FLAG_UP_REF); };
  int ignored = 0;
  each_in(certificate_store::open(root_store, ignored), trust);
  each_in(certificate_store::open(intermediate_store, ignored), offer);
  each_in(additional, offer);

  // Parsing the whole bundle would delay every connection, so the system's roots are looked up by
  // name, in the folder that holds them one to a file.
  X509_STORE_load_path(trusted.get(), X509_get_default_cert_dir());

  uint32_t errors = 0;
  if (X509_STORE_CTX_init(context.get(), trusted.get(), leaf.get(), others.get()) != 1 ||
      X509_STORE_CTX_set_app_data(context.get(), &errors) != 1) {
    return std::nullopt;
  }
  X509_STORE_CTX_set_verify_cb(context.get(), collect_error);
  if (X509_verify_cert(context.get()) != 1 && errors == 0) return std::nullopt;
  return errors;
}

}  // namespace zarko::platform
