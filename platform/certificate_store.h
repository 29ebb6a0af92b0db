// The machine's certificate stores and its chain engine. Any thread; nothing is cached.
//
// A store is the folder "certificates/NAME/" in the machine-wide product folder, and holds files
// "FRIENDLY NAME.pem". The private key of a certificate is in the same file, or beside it in
// "FRIENDLY NAME.key". The store "ROOT" always exists and also takes in the system's bundle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarko::platform {

struct stored_certificate {
  std::vector<uint8_t> der;
  std::string subject;
  std::string display_name;                         // the common name; may be empty
  std::string friendly_name;                        // empty for the system's bundle
  std::optional<std::array<uint8_t, 2>> key_usage;  // the extension's bit string, if it has one
  std::string file;
};

class certificate_store {
 public:
  // The name is taken without regard to case. On failure, error is the system's error number.
  static std::optional<certificate_store> open(std::string_view name, int& error);

  // In the order of their files' names. What cannot be read is left out, and so is a file that
  // belongs to another user than this process's or root, or that group or others may write: for
  // each such file a line for the log joins `refusals`, when given, to say which and why.
  std::vector<stored_certificate> certificates(std::vector<std::string>* refusals = nullptr) const;

  // The same without the system's bundle.
  std::vector<stored_certificate> own_certificates(
      std::vector<std::string>* refusals = nullptr) const;

 private:
  std::vector<std::string> files_;
  bool with_system_bundle_ = false;
};

// ---- Private keys

enum class key_export {
  done,
  no_key,          // none that this process may read, or its file was refused
  wrong_key,       // not an RSA key, or not the certificate's
  not_exportable,  // it is under a pass phrase
};

// The blob is the standard RSA private-key blob, all little-endian: an 8-byte header; the magic,
// the bit length L and the public exponent, 4 bytes each; the modulus, L/8 bytes; the two primes,
// the two exponents and the coefficient, L/16 bytes each; the private exponent, L/8 bytes. Sizes
// are rounded up. The caller wipes it. The key is a secret (file_access::owner_only), whether in
// the certificate's file or beside it: a file that holds one and belongs to another user than this
// process's or root, or that group or others may access, is refused, and when no key is found
// `refusal` says so, as for every opening in files.h. A certificate's file without a key passes
// as a certificate at 0644 all the same.
key_export export_private_key(const stored_certificate& certificate, std::vector<uint8_t>& blob,
                              std::string* refusal = nullptr);

// ---- Chains

enum chain_error : uint32_t {
  chain_not_time_valid = 0x1,
  chain_not_time_nested = 0x2,
  chain_revoked = 0x4,
  chain_signature_not_valid = 0x8,
  chain_not_valid_for_usage = 0x10,
  chain_untrusted_root = 0x20,
  chain_revocation_unknown = 0x40,
  chain_cyclic = 0x80,
  chain_other_error = 0x100,
  chain_partial = 0x10000,
  chain_ctl_not_time_valid = 0x20000,
  chain_ctl_signature_not_valid = 0x40000,
  chain_ctl_not_valid_for_usage = 0x80000,
};

// None unless the bytes are a certificate.
std::optional<stored_certificate> decode_certificate(std::span<const uint8_t> der);

// Builds the chain, for the present time and any usage, and gives its chain_error bits: 0 is a
// valid chain. Only "ROOT" is trusted; the store "CA" and the additional store supply the
// certificates in between. Revocation is not checked. None when no chain could be built at all.
// The stores' files that are refused are left out, as `certificates` leaves them.
std::optional<uint32_t> check_chain(const stored_certificate& certificate,
                                    const certificate_store& additional,
                                    std::vector<std::string>* refusals = nullptr);

}  // namespace zarko::platform
