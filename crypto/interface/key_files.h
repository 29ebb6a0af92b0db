// The key material of an installation. None is built in: it lies in the machine-wide product
// folder.
#pragma once

#include <optional>
#include <string>

#include "runtime/bytes.h"

namespace zarko {

// 32 raw bytes, the same at all ends that exchange key-state blobs.
inline constexpr const char* wrapping_key_file = "wrapping_key.aes";

// The legacy root, and the legacy certificate that it issued, as PEM text.
inline constexpr const char* legacy_root_file = "legacy_root.pem";
inline constexpr const char* legacy_certificate_file = "legacy_cert.pem";

// The legacy private key: PEM text, filled to whole blocks with NULs and enciphered with AES-256 in
// ECB mode under the 32 raw bytes of the second file.
inline constexpr const char* legacy_key_file = "legacy_key.bin";
inline constexpr const char* legacy_key_aes_file = "legacy_key.aes";

std::string key_file_path(const char* name);

// The content of one such file, wiped when this goes away. Any of them that belongs to another
// user than this process's or root, or that group or others may write, is refused with a line in
// the log, as ssh refuses such a file: another user may have put it there. A secret is refused
// besides when group or others may access it in any way: another user may have read it.
class key_file {
 public:
  enum class content { secret, public_certificate };

  explicit key_file(const char* name, content kind = content::secret);
  key_file(const key_file&) = delete;
  key_file& operator=(const key_file&) = delete;
  ~key_file();

  bool was_read() const { return content_.has_value(); }

  // Empty unless it was read.
  byte_span bytes();

 private:
  std::optional<std::string> content_;
};

}  // namespace zarko
