// Checks a stanza that has been read against the broker's session tag.
#include "runtime/bytes.h"
#include "runtime/util/session_tag.h"
#include "signalling/xml/common.h"

namespace zarko {
namespace {

// True means refuse; the caller picks the status. Versions are compared as text, so "0.9" and an
// empty string are too low.
bool is_too_low(const char* checker, const char* field, const std::string& version) {
  if (version >= xml_protocol_version) return false;
  xml::log_error("(%s): %s is invalid, expected >= \"1.0\", got \"%-7s\"", checker, field,
                 version.c_str());
  return true;
}

xml_status refuse(xml_status status, const char* checker, const char* reason) {
  xml::log_error("(%s): %s", checker, reason);
  return status;
}

xml_status accept(const char* checker, const std::vector<mitm_info>& mitms) {
  // A single entry is not logged; two or more are numbered from 1 in list order.
  for (size_t i = 0; mitms.size() > 1 && i < mitms.size(); ++i) {
    xml::log_info("(%s): MITM#%zu %s", checker, i + 1, mitms[i].name.c_str());
  }
  return xml_status::ok;
}

}  // namespace

// The order of the checks decides which status a HELLO with several mismatches gets.
// wrong_thumbprint comes last, so it means that the session and the signature already matched.
xml_status zuvo_xml_validate_hello(const hello_info& hello, std::string_view session_tag) {
  if (is_too_low(__func__, "version", hello.version)) return xml_status::version_too_low;

  uint64_t id_number = 0;
  tag_thumbprint thumbprint{};
  if (parse_mirel_session_tag(session_tag, &id_number, &thumbprint, nullptr) != ZUVO_SUCCESS) {
    return refuse(xml_status::not_parseable, __func__, "failed to parse the context tag");
  }
  xml_session_id session_id;
  // Lowest byte first: 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01. This fills all
  // eight bytes of the array, which has no initial value.
  store_le<uint64_t>(session_id.data(), id_number);

  // Only the field that the flag selects is compared; the hash is checked against one computed
  // from the ID in our own tag.
  if (hello.use_session_id_hash && hello.session_id_hash != xml_session_id_hash(session_id)) {
    return refuse(xml_status::wrong_session, __func__,
                  "session_id_hash does not match expected value");
  }
  if (!hello.use_session_id_hash && hello.session_id != session_id) {
    return refuse(xml_status::wrong_session, __func__, "session_id does not match expected value");
  }
  // Computed afresh from the received fields and our tag, so a change to a signed field or a
  // different tag shows up here.
  if (hello.signature != xml::hello_signature(hello, session_tag)) {
    return refuse(xml_status::bad_signature, __func__,
                  "signature from xml does not match calculated signature");
  }
  if (hello.thumbprint_hash != thumbprint) {
    return refuse(xml_status::wrong_thumbprint, __func__,
                  "thumbprint hash from xml does not match calculated thumbprint hash");
  }
  return accept(__func__, hello.mitms);
}

// The tag is not parsed here and serves only to compute the two signatures. Both versions are
// checked before either signature, the requested one first each time, and each of the four checks
// has its own status.
xml_status zuvo_xml_validate_version(const version_info& version, std::string_view session_tag) {
  if (is_too_low(__func__, "requested version", version.requested_version)) {
    return xml_status::requested_version_too_low;
  }
  if (is_too_low(__func__, "version", version.version)) return xml_status::version_too_low;
  if (version.requested_signature != xml::requested_signature(version, session_tag)) {
    return refuse(xml_status::bad_requested_signature, __func__,
                  "request signature from xml does not match calculated signature");
  }
  if (version.negotiated_signature != xml::negotiated_signature(version, session_tag)) {
    return refuse(xml_status::bad_signature, __func__,
                  "negotiated signature from xml does not match calculated signature");
  }
  return accept(__func__, version.mitms);
}

}  // namespace zarko
