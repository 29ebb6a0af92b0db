/*
 * Makes RSA keys and X.509 certificates in memory with OpenSSL, encodes them as PEM or DER, and
 * writes them into a product folder. make_certificate does the central work: make_ca and
 * make_legacy_material call it with requests of their own, and an identity that it returns can
 * sign the next certificate. Copies of an identity share one certificate and one key through
 * shared pointers. A failed step ends in an exception, so a returned identity is filled in and
 * signed.
 */
#include "testbed/certs/certs.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "crypto/interface/key_files.h"
#include "platform/folders.h"

namespace zarko::testbed {
namespace {

namespace fs = std::filesystem;

// Takes the oldest entry off OpenSSL's error queue for the message. A failure outside OpenSSL, as
// in write_file, may find the queue empty; the reason is then null and the message ends after
// `what`.
void check(bool succeeded, const std::string& what) {
  if (succeeded) return;
  const char* const reason = ERR_reason_error_string(ERR_get_error());
  throw std::runtime_error("cannot " + what + (reason ? std::string{": "} + reason : ""));
}

// Null is refused before the shared pointer takes the object, so callers use the result untested.
// `free` runs when the last copy goes.
template <typename T, typename Free>
std::shared_ptr<T> own(T* object, Free free) {
  check(object != nullptr, "make an OpenSSL object");
  return {object, free};
}

// What `write` puts into a BIO.
template <typename Write>
std::string written_by(Write write) {
  const auto out = own(BIO_new(BIO_s_mem()), BIO_free);
  check(write(out.get()) == 1, "encode");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which goes when `out` does; the returned string
  // copies the bytes before that.
  const long size = BIO_get_mem_data(out.get(), &data);
  return {data, static_cast<size_t>(size)};
}

void add_extension(X509* certificate, int nid, const std::string& value) {
  // An empty value means no extension at all, which is how a request leaves out alternative names
  // or key usage.
  if (value.empty()) return;
  const auto extension =
      own(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str()), X509_EXTENSION_free);
  // -1 appends. The certificate takes a copy, so the local extension is still freed here.
  check(X509_add_ext(certificate, extension.get(), -1), "add the extension " + value);
}

// For the owner only, since it may hold a key.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out{path, std::ios::binary};
  // The file must exist before its mode can be set, and the mode is set before the content goes
  // in.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // Without the flush, a full disk might show only when the destructor writes the buffer, where
  // the error would be lost.
  check(out.write(content.data(), std::ssize(content)).flush().good(), "write " + path.string());
}

std::string encipher(std::string text, byte_view aes_key) {
  constexpr size_t block_size = 16;
  // Adds 1 to 16 zero bytes: 1700 bytes become 1712, and 32 become 48, since a text of whole
  // blocks gains one more.
  text.append(block_size - text.size() % block_size, '\0');
  auto* const data = reinterpret_cast<uint8_t*>(text.data());
  const auto context = own(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int size = static_cast<int>(text.size());
  // Whole blocks come out of the update in full, in place and at the same length, so there is no
  // final call and no padding by OpenSSL. The key must have 32 bytes.
  check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, aes_key.data(), nullptr) &&
            EVP_EncryptUpdate(context.get(), data, &size, data, size),
        "encipher the legacy key");
  return text;
}

}  // namespace

std::string identity::certificate_pem() const {
  return written_by([&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
}

std::string identity::key_pem(const std::string& pass_phrase) const {
  return written_by([&](BIO* out) {
    return PEM_write_bio_PrivateKey(
        out, key.get(), pass_phrase.empty() ? nullptr : EVP_aes_128_cbc(),
        bytes_of(pass_phrase).data(), static_cast<int>(pass_phrase.size()), nullptr, nullptr);
  });
}

std::vector<uint8_t> identity::der() const {
  const std::string der =
      written_by([&](BIO* out) { return i2d_X509_bio(out, certificate.get()); });
  return {der.begin(), der.end()};
}

identity make_certificate(const certificate_request& request, const identity* issuer) {
  identity made{own(X509_new(), X509_free),
                own(EVP_RSA_gen(static_cast<size_t>(request.key_bits)), EVP_PKEY_free)};
  // Without an issuer the signer is `made` itself, so the same steps serve both cases. The subject
  // name must then be set before the issuer name is copied from it.
  const identity& signer = issuer != nullptr ? *issuer : made;
  X509* const x509 = made.certificate.get();

  std::array<uint8_t, sizeof(uint64_t)> serial{};
  check(
      RAND_bytes(serial.data(), serial.size()) == 1 && X509_set_version(x509, X509_VERSION_3) &&
          ASN1_INTEGER_set_uint64(X509_get_serialNumber(x509), load_be<uint64_t>(serial.data())) &&
          X509_NAME_add_entry_by_NID(X509_get_subject_name(x509), NID_commonName, MBSTRING_UTF8,
                                     bytes_of(request.common_name).data(),
                                     static_cast<int>(request.common_name.size()), -1, 0) &&
          X509_set_issuer_name(x509, X509_get_subject_name(signer.certificate.get())) &&
          X509_gmtime_adj(X509_getm_notBefore(x509), request.valid_from) &&
          X509_gmtime_adj(X509_getm_notAfter(x509), request.valid_until) &&
          X509_set_pubkey(x509, made.key.get()),
      "fill in the certificate of " + request.common_name);
  // The extensions must be in place before X509_sign, since the signature covers them.
  add_extension(x509, NID_basic_constraints, request.is_ca ? "critical,CA:TRUE" : "CA:FALSE");
  add_extension(x509, NID_subject_alt_name, request.alternative_names);
  add_extension(x509, NID_key_usage, request.key_usage);
  check(X509_sign(x509, signer.key.get(), EVP_get_digestbyname(request.digest.c_str())) > 0,
        "sign the certificate of " + request.common_name);
  return made;
}

identity make_ca(const std::string& common_name, const identity* issuer) {
  return make_certificate({.common_name = common_name, .is_ca = true}, issuer);
}

fs::path product_folder() {
  return platform::product_folder_path(platform::special_folder::program_data).value();
}

fs::path product_folder(const fs::path& zarko_root) { return zarko_root / "etc" / "Zentrivo"; }

void add_to_store(const std::string& store, const std::string& friendly_name,
                  const std::string& pem, const fs::path& folder) {
  // A second entry with the same store and name replaces the first.
  write_file(folder / "certificates" / store / (friendly_name + ".pem"), pem);
}

legacy_material make_legacy_material(int key_bits, const std::string& digest) {
  const identity root = make_certificate({.common_name = "Zarko test legacy root",
                                          .is_ca = true,
                                          .key_bits = key_bits,
                                          .digest = digest});
  return {root,
          make_certificate(
              {.common_name = "Zarko test legacy", .key_bits = key_bits, .digest = digest}, &root)};
}

void install_legacy_material(const legacy_material& material, const fs::path& folder) {
  // Drawn anew on each call, so the enciphered key and the AES key file belong together: replacing
  // one alone leaves the key unreadable.
  std::array<uint8_t, 32> aes_key{};
  check(RAND_bytes(aes_key.data(), aes_key.size()) == 1, "draw a key");
  write_file(folder / legacy_root_file, material.root.certificate_pem());
  write_file(folder / legacy_certificate_file, material.legacy.certificate_pem());
  write_file(folder / legacy_key_file, encipher(material.legacy.key_pem(), aes_key));
  write_file(folder / legacy_key_aes_file, text_of(aes_key));
}

}  // namespace zarko::testbed
