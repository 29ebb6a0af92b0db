// Certificates and key material for tests and for the test server, made afresh: the repository
// holds no private key. It stands for the administrator of a machine, so it uses OpenSSL directly
// and needs nothing of the stack to be running. A failure throws std::runtime_error.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarko::testbed {

struct certificate_request {
  std::string common_name;
  bool is_ca = false;
  std::string alternative_names;  // "DNS:a.example,email:b@example"
  std::string key_usage;          // "digitalSignature,keyEncipherment"; empty: no such extension
  int key_bits = 2048;
  std::string digest = "SHA256";
  long valid_from = -3600;  // seconds from now
  long valid_until = 10L * 365 * 24 * 3600;
};

struct identity {
  std::string certificate_pem() const;
  std::string key_pem(const std::string& pass_phrase = "") const;
  std::vector<uint8_t> der() const;

  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
};

// Self-signed when there is no issuer.
identity make_certificate(const certificate_request& request, const identity* issuer = nullptr);
identity make_ca(const std::string& common_name, const identity* issuer = nullptr);

// The machine-wide product folder of this process, or of a process with the given ZARKO_ROOT.
std::filesystem::path product_folder();
std::filesystem::path product_folder(const std::filesystem::path& zarko_root);

// Puts PEM text into a store such as "MY" or "ROOT": a certificate and, for one's own, its key.
void add_to_store(const std::string& store, const std::string& friendly_name,
                  const std::string& pem, const std::filesystem::path& folder = product_folder());

struct legacy_material {
  identity root;
  identity legacy;
};

// Both ends of a legacy connection need the same material.
legacy_material make_legacy_material(int key_bits = 2048, const std::string& digest = "SHA256");
void install_legacy_material(const legacy_material& material,
                             const std::filesystem::path& folder = product_folder());

}  // namespace zarko::testbed
