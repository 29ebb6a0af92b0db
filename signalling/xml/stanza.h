// The XML stanzas with which the two ends prove to each other that they know the broker's session
// tag, and agree on a version, before signalling proper: HELLO, VERSION, FAIL and REJECT. Each
// travels as one HTTP/1.0 message.
//
// The module keeps no state but the callbacks given to zuvo_xml_init(); any thread may call it.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarko {

struct sZUVO_XML_CALLBACKS {
  int (*sha256_init)(SHA256_CTX* context);
  int (*sha256_update)(SHA256_CTX* context, const void* data, size_t length);
  int (*sha256_final)(unsigned char* digest, SHA256_CTX* context);
  // Level 1 is an error, 2 is information. Without a function the text goes to standard output.
  void (*log)(int level, const char* text);
};

// Called once at start-up, before any other function here.
void zuvo_xml_init(const sZUVO_XML_CALLBACKS& callbacks);

enum class xml_stanza : int32_t {
  hello = 0,
  version = 1,
  reject = 2,
  fail = 3,
  rejected = 4,
  unknown_zarko = -98,  // our root element, but no stanza that can be used
  unknown_xml = -99,
  unparseable = -100,
};

const char* xml_stanza_description(xml_stanza stanza);

enum class xml_status : int32_t {
  ok = 0,
  not_parseable = -600,
  invalid_input = -601,
  version_too_low = -603,
  requested_version_too_low = -604,
  bad_signature = -605,
  bad_requested_signature = -606,
  wrong_session = -607,
  wrong_thumbprint = -608,
};

using xml_digest = std::array<uint8_t, 32>;
using xml_session_id = std::array<uint8_t, 8>;

inline constexpr char xml_protocol_version[] = "1.0";
inline constexpr size_t xml_max_version_length = 7;
inline constexpr size_t xml_max_text_length = 79;  // names and reasons
inline constexpr size_t xml_max_mitms = 10;
// An SPI preference is 0 (none) or lies in this range.
inline constexpr uint32_t xml_min_spi = 256;
inline constexpr uint32_t xml_max_spi = 0x7FFFFFFF;

// A middle box on the path, which announces itself inside the stanzas that pass through it.
struct mitm_info {
  std::string version;
  std::string name;
  uint32_t spi_preference = 0;

  bool operator==(const mitm_info&) const = default;
};

struct hello_info {
  std::string version;
  bool use_session_id_hash = false;
  xml_session_id session_id{};
  xml_digest session_id_hash{};
  xml_digest thumbprint_hash{};
  std::string server_name;
  xml_digest signature{};
  uint32_t spi_preference = 0;
  std::vector<mitm_info> mitms;
};

struct version_info {
  std::string requested_version;
  std::string version;
  xml_digest requested_signature{};
  xml_digest negotiated_signature{};
  uint32_t spi_preference = 0;
  std::vector<mitm_info> mitms;
};

struct fail_info {
  uint32_t failure_code = 0;
  std::string failure_reason;
  std::vector<mitm_info> mitms;
};

// ---- Writers ----
// Each puts the whole HTTP message into `message`, or gives invalid_input when the record is not
// valid or the message and a terminator would not fit into `buffer_size` bytes. With a session tag
// the record is signed first; with an empty one it must carry its signatures already.

xml_status zuvo_xml_create_hello(hello_info& hello, std::string_view session_tag,
                                 size_t buffer_size, std::string& message);
xml_status zuvo_xml_create_version(version_info& version, std::string_view session_tag,
                                   size_t buffer_size, std::string& message);
xml_status zuvo_xml_create_fail(const fail_info& fail, bool reply, size_t buffer_size,
                                std::string& message);
xml_status zuvo_xml_create_reject(size_t buffer_size, std::string& message);

// ---- Readers: safe on any bytes ----

enum class xml_message_kind { nothing = 0, ssig_frame = 1, http = 2, bare_stanza = 3 };

struct xml_classification {
  xml_message_kind kind = xml_message_kind::nothing;
  xml_stanza stanza = xml_stanza::unparseable;  // a guess from the first child's name
  std::optional<std::string_view> body;         // from "<ZARKO" to the end of the text
};

xml_classification xml_classify_stanza(std::string_view text);

// These give ok or not_parseable; either way `seen` tells what the text held.
xml_status zuvo_xml_parse_hello(std::string_view text, xml_stanza& seen, hello_info& hello);
xml_status zuvo_xml_parse_version(std::string_view text, xml_stanza& seen, version_info& version);
xml_status zuvo_xml_parse_fail(std::string_view text, xml_stanza& seen, fail_info& fail);

// The status names the first check that failed.
xml_status zuvo_xml_validate_hello(const hello_info& hello, std::string_view session_tag);
xml_status zuvo_xml_validate_version(const version_info& version, std::string_view session_tag);

// What a HELLO carries in place of the session ID when the server is known only through a CA.
xml_digest xml_session_id_hash(const xml_session_id& session_id);

// `text` with every long run of hexadecimal digits starred out, fit for the event log: session IDs,
// thumbprints (which are half of the key masks) and signatures all have that form.
std::string xml_mask_secrets(std::string_view text);

}  // namespace zarko
