/*
 * Loads a key file whole on construction, with an access check chosen by the kind of content, and
 * holds it until destruction.
 */
#include "crypto/interface/key_files.h"

#include <openssl/crypto.h>

#include "platform/files.h"
#include "runtime/event_log.h"
#include "runtime/util/paths.h"

namespace zarko {
namespace {

constexpr size_t max_key_file_size = 64 * 1024;

}  // namespace

std::string key_file_path(const char* name) {
  return zuvo_util_get_folder_file_path(FOLDER_PROGRAM_DATA, name).value_or("");
}

key_file::key_file(const char* name, content kind) {
  const platform::file_access access = kind == content::secret
                                           ? platform::file_access::owner_only
                                           : platform::file_access::trusted_owner;
  std::string refusal;
  content_ = platform::read_file(key_file_path(name), max_key_file_size, access, &refusal);
  // Only a refusal is logged; was_read() tells whether there is content.
  if (!refusal.empty()) {
    ZUVO_LOG_ERROR(CRYPTO, ZUVO_ERR_NOT_AUTHORIZED, "key_file: %s", refusal.c_str());
  }
}

key_file::~key_file() {
  // A plain memset just before the memory is freed could be optimised away.
  if (content_) OPENSSL_cleanse(content_->data(), content_->size());
}

byte_span key_file::bytes() {
  if (!content_) return {};
  // The span points into content_, so it must not outlive this object.
  return {reinterpret_cast<uint8_t*>(content_->data()), content_->size()};
}

}  // namespace zarko
