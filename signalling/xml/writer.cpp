// The stanza writers. Documents have no white space between elements, and the HTTP headers are
// fixed to the character: the length and the day of the month are padded with spaces.
#include <chrono>
#include <cstdio>

#include "signalling/xml/common.h"

namespace zarko {
namespace {

using xml::is_zero;
using xml::log_error;

constexpr char request_header[] =
    "POST /zarko-client HTTP/1.0\r\n"
    "From: zarko-client@zentrivo.example\r\n"
    "User-Agent: ZarkoClient/1.0\r\n";

std::string reply_header() {
  using namespace std::chrono;
  static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto now = floor<seconds>(system_clock::now());
  const sys_days today = floor<days>(now);
  const year_month_day date{today};
  const hh_mm_ss time{now - today};

  char text[96];
  std::snprintf(text, sizeof text, "%3s, %2u %3s %4u %02u:%02u:%02u GMT",
                weekdays[weekday{today}.c_encoding()], unsigned{date.day()},
                months[unsigned{date.month()} - 1], static_cast<unsigned>(int{date.year()}),
                static_cast<unsigned>(time.hours().count()),
                static_cast<unsigned>(time.minutes().count()),
                static_cast<unsigned>(time.seconds().count()));
  return std::string{"HTTP/1.0 200 OK\r\nDate: "} + text + "\r\n";
}

xml_status wrap(std::string header, const std::string& stanza, size_t buffer_size,
                std::string& message) {
  const std::string body = "<ZARKO>" + stanza + "</ZARKO>";
  char length[16];
  std::snprintf(length, sizeof length, "%4d", static_cast<int>(body.size()));
  header += std::string{"Content-Type: text/xml\r\nContent-Length: "} + length + "\r\n\r\n";
  if (header.size() + body.size() >= buffer_size) {
    log_error("A stanza of %zu bytes does not fit its buffer of %zu", header.size() + body.size(),
              buffer_size);
    return xml_status::invalid_input;
  }
  message = header + body;
  return xml_status::ok;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0xF];
  }
  return text;
}

// ` name="value"`. White space is escaped too: a parser would turn it into plain spaces, and the
// signature would no longer match.
std::string attribute(std::string_view name, std::string_view value) {
  std::string text = " ";
  text.append(name).append("=\"");
  for (const char c : value) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\t': text += "&#9;"; break;
      case '\n': text += "&#10;"; break;
      case '\r': text += "&#13;"; break;
      default: text += c;
    }
  }
  return text + '"';
}

std::string optional_spi(uint32_t spi) { return spi ? attribute("spi", std::to_string(spi)) : ""; }

// Checks the fields of a writer's input record; each check logs its own failure.
struct input_check {
  const char* writer;
  const char* record;

  bool text(const std::string& field, const std::string& value, size_t max_length) const {
    if (!value.empty() && value.size() <= max_length) return true;
    log_error("(%s) -- input %s did not have valid %s (length = %d)", writer, record, field.c_str(),
              static_cast<int>(value.size()));
    return false;
  }

  bool bytes(const char* field, std::span<const uint8_t> value) const {
    if (!is_zero(value)) return true;
    log_error("(%s) -- input %s did not have valid %s", writer, record, field);
    return false;
  }

  bool spi(uint32_t value, const std::string& owner = "") const {
    if (value == 0 || xml::is_spi(value)) return true;
    log_error(
        "(%s) -- input %s did not have valid non-zero %sSPI preference = %u (valid range is [%d..%d])",
        writer, record, owner.c_str(), value, xml_min_spi, xml_max_spi);
    return false;
  }
};

std::optional<std::string> xml_create_mitm_hellos(const std::vector<mitm_info>& mitms) {
  if (mitms.empty()) return "";
  if (mitms.size() > xml_max_mitms) return std::nullopt;

  const input_check check{"xml_create_mitm_hellos", "hello_info"};
  std::string list = "<MITM>";
  for (size_t i = 0; i < mitms.size(); ++i) {
    const mitm_info& mitm = mitms[i];
    const std::string entry = "mitm[" + std::to_string(i) + "] ";
    if (!check.text(entry + "version", mitm.version, xml_max_version_length) ||
        !check.text(entry + "name", mitm.name, xml_max_text_length) ||
        !check.spi(mitm.spi_preference, entry)) {
      return std::nullopt;
    }
    list += "<HELLO" + attribute("version", mitm.version) + attribute("name", mitm.name) +
            optional_spi(mitm.spi_preference) + " />";
  }
  return list + "</MITM>";
}

bool is_valid(const hello_info& hello) {
  const input_check check{"zuvo_xml_create_hello", "hello_info"};
  return (hello.use_session_id_hash ? check.bytes("session_id_hash", hello.session_id_hash)
                                    : check.bytes("session_id", hello.session_id)) &&
         check.bytes("thumbprint_hash", hello.thumbprint_hash) &&
         check.text("server_name", hello.server_name, xml_max_text_length) &&
         check.bytes("signature", hello.signature) && check.spi(hello.spi_preference);
}

bool is_valid(const version_info& version) {
  const input_check check{"zuvo_xml_create_version", "version_info"};
  return check.text("requested_version", version.requested_version, xml_max_version_length) &&
         check.bytes("requeste_signature", version.requested_signature) &&
         check.bytes("negotiated_signature", version.negotiated_signature) &&
         check.spi(version.spi_preference);
}

bool is_valid(const fail_info& fail) {
  if (fail.failure_code == 0) {
    log_error("(zuvo_xml_create_fail) -- input fail_info did not have a non-zero failure_code");
    return false;
  }
  return input_check{"zuvo_xml_create_fail", "fail_info"}.text(
      "failure_reason", fail.failure_reason, xml_max_text_length);
}

// The record's MITM list as text, when the whole record is valid.
template <typename Record>
std::optional<std::string> checked_mitm_list(const Record& record) {
  return is_valid(record) ? xml_create_mitm_hellos(record.mitms) : std::nullopt;
}

}  // namespace

xml_status zuvo_xml_create_hello(hello_info& hello, std::string_view session_tag,
                                 size_t buffer_size, std::string& message) {
  hello.version = xml_protocol_version;
  if (!session_tag.empty()) hello.signature = xml::hello_signature(hello, session_tag);
  const auto mitms = checked_mitm_list(hello);
  if (!mitms) return xml_status::invalid_input;

  std::string stanza = "<HELLO" + attribute("version", hello.version);
  stanza += hello.use_session_id_hash ? attribute("sessionIDHash", hex(hello.session_id_hash))
                                      : attribute("sessionID", hex(hello.session_id));
  stanza += attribute("spi", std::to_string(hello.spi_preference)) + ">";
  stanza += "<SESSION" + attribute("thumbprint", hex(hello.thumbprint_hash)) +
            attribute("serverName", hello.server_name) + " />";
  stanza += "<SIGNATURE>" + hex(hello.signature) + "</SIGNATURE></HELLO>" + *mitms;
  return wrap(request_header, stanza, buffer_size, message);
}

xml_status zuvo_xml_create_version(version_info& version, std::string_view session_tag,
                                   size_t buffer_size, std::string& message) {
  version.version = xml_protocol_version;
  if (!session_tag.empty()) {
    version.requested_signature = xml::requested_signature(version, session_tag);
    version.negotiated_signature = xml::negotiated_signature(version, session_tag);
  }
  const auto mitms = checked_mitm_list(version);
  if (!mitms) return xml_status::invalid_input;

  std::string stanza = "<VERSION" + optional_spi(version.spi_preference) + ">";
  stanza += "<NEGOTIATION" + attribute("requested", version.requested_version) +
            attribute("version", version.version) + ">" + *mitms + "</NEGOTIATION>";
  stanza += "<SIGNATURES><REQUESTED>" + hex(version.requested_signature) + "</REQUESTED>";
  stanza += "<NEGOTIATED>" + hex(version.negotiated_signature) + "</NEGOTIATED>";
  stanza += "</SIGNATURES></VERSION>";
  return wrap(reply_header(), stanza, buffer_size, message);
}

xml_status zuvo_xml_create_fail(const fail_info& fail, bool reply, size_t buffer_size,
                                std::string& message) {
  const auto mitms = checked_mitm_list(fail);
  if (!mitms) return xml_status::invalid_input;

  const std::string code = std::to_string(static_cast<int32_t>(fail.failure_code));
  const std::string stanza = "<FAIL" + attribute("code", code) +
                             attribute("reason", fail.failure_reason) + ">" + *mitms + "</FAIL>";
  return wrap(reply ? reply_header() : request_header, stanza, buffer_size, message);
}

xml_status zuvo_xml_create_reject(size_t buffer_size, std::string& message) {
  return wrap(request_header, "<REJECT />", buffer_size, message);
}

}  // namespace zarko
