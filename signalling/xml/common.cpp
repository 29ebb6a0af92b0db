// The XML module's callbacks and what is built directly on them: its log and its signatures.
#include "signalling/xml/common.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace zarko {
namespace {

constexpr int level_error = 1;
constexpr int level_info = 2;

// Longer than any decimal number in a stanza, shorter than a session ID.
constexpr size_t secret_min_digits = 12;

sZUVO_XML_CALLBACKS callbacks;

void log_line(int level, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  const std::string masked = xml_mask_secrets(line);
  if (callbacks.log) {
    callbacks.log(level, masked.c_str());
  } else {
    std::puts(masked.c_str());
  }
}

class sha256 {
 public:
  sha256() { callbacks.sha256_init(&context_); }

  template <typename Bytes>
  sha256& add(const Bytes& bytes) {
    callbacks.sha256_update(&context_, bytes.data(), bytes.size());
    return *this;
  }

  sha256& add_mitms(const std::vector<mitm_info>& mitms) {
    for (const mitm_info& mitm : mitms) add(mitm.name).add(mitm.version);
    return *this;
  }

  xml_digest finish() {
    xml_digest digest{};
    callbacks.sha256_final(digest.data(), &context_);
    return digest;
  }

 private:
  SHA256_CTX context_;
};

}  // namespace

void zuvo_xml_init(const sZUVO_XML_CALLBACKS& table) {
  callbacks = table;
  xml::log_info("(zuvo_xml_init) -- Software Build ID: %s %d.%d.%d.%x", "zarko_xml", 1, 0, 0, 0);
}

const char* xml_stanza_description(xml_stanza stanza) {
  switch (stanza) {
    case xml_stanza::hello: return "ZARKO_HELLO";
    case xml_stanza::version: return "ZARKO_VERSION";
    case xml_stanza::reject: return "ZARKO_REJECT";
    case xml_stanza::fail: return "ZARKO_FAIL";
    case xml_stanza::rejected: return "ZARKO_REJECTED";
    case xml_stanza::unknown_zarko: return "unknown ZARKO XML";
    case xml_stanza::unknown_xml: return "unknown XML";
    case xml_stanza::unparseable: return "unparseable";
  }
  return "unknown stanza description";
}

xml_digest xml_session_id_hash(const xml_session_id& session_id) {
  return sha256{}.add(session_id).finish();
}

std::string xml_mask_secrets(std::string_view text) {
  std::string masked{text};
  size_t run = 0;
  for (size_t at = 0; at <= masked.size(); ++at) {
    if (at < masked.size() && std::isxdigit(static_cast<unsigned char>(masked[at]))) {
      ++run;
      continue;
    }
    if (run >= secret_min_digits) masked.replace(at - run, run, run, '*');
    run = 0;
  }
  return masked;
}

namespace xml {

void log_error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  log_line(level_error, format, arguments);
  va_end(arguments);
}

void log_info(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  log_line(level_info, format, arguments);
  va_end(arguments);
}

xml_digest hello_signature(const hello_info& hello, std::string_view session_tag) {
  return sha256{}.add(session_tag).add(hello.thumbprint_hash).add(hello.server_name).finish();
}

xml_digest requested_signature(const version_info& version, std::string_view session_tag) {
  return sha256{}.add(session_tag).add(version.requested_version).add_mitms(version.mitms).finish();
}

xml_digest negotiated_signature(const version_info& version, std::string_view session_tag) {
  return sha256{}
      .add(session_tag)
      .add(version.requested_version)
      .add(version.version)
      .add_mitms(version.mitms)
      .finish();
}

}  // namespace xml
}  // namespace zarko
