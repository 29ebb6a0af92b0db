// The part of reading a stanza that does not depend on which stanza it is.
#include "signalling/xml/reader.h"

#include <expat.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace zarko::xml {
namespace {

// Children of <ZARKO> that name a stanza. start_in_root() looks here once its own element has
// failed to match, so a reader given the wrong stanza can still report which one came: a HELLO
// reader fed <ZARKO><FAIL> ends with not_parseable and `seen` set to fail.
constexpr std::pair<std::string_view, xml_stanza> stanza_elements[] = {
    {"HELLO", xml_stanza::hello},       {"VERSION", xml_stanza::version},
    {"REJECT", xml_stanza::reject},     {"FAIL", xml_stanza::fail},
    {"REJECTED", xml_stanza::rejected},
};

// Peer text for a log line. It is masked first: a secret cut short would no longer look like one.
std::string excerpt(std::string_view text, size_t length = xml_max_text_length) {
  return xml_mask_secrets(text).substr(0, length);
}

// Text over 79 characters is cut to 76 plus three dots, so the result stays within the same limit.
std::string excerpt_with_dots(std::string_view text) {
  return text.size() <= xml_max_text_length ? excerpt(text)
                                            : excerpt(text, xml_max_text_length - 3) + "...";
}

// Wants exactly two digits for each byte of `out`: 16 for a session ID, 64 for a digest. Bytes are
// stored as they are parsed, so `out` may be partly filled after a failure.
bool read_hex_bytes(const char* what, std::string_view value, std::span<uint8_t> out) {
  if (value.size() != 2 * out.size()) {
    log_error("Hex %s string was wrong length, expected %zu, received %zu, value = \"%s\"", what,
              2 * out.size(), value.size(), excerpt(value).c_str());
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const char* digits = value.data() + 2 * i;
    // from_chars stops at the first character that is no hex digit. Testing that both were
    // consumed refuses a pair such as "4g", which would otherwise pass as 4.
    if (std::from_chars(digits, digits + 2, out[i], 16).ptr != digits + 2) {
      log_error(
          "Hex %s string was not valid length, expected %zu parses, performed %zu, value = \"%s\"",
          what, out.size(), i, excerpt(value).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Expat hands over a flat array of name, value, name, value, closed by a null pointer, hence the
// step of two.
bool attributes::all(const std::function<bool(std::string_view, const char*)>& take) const {
  for (const char** pair = pairs_; *pair; pair += 2) {
    if (!take(pair[0], pair[1])) return false;
  }
  return true;
}

std::string attributes::received() const {
  if (empty()) return "nothing";
  std::string summary;
  for (const char** pair = pairs_; *pair; pair += 2) {
    if (pair != pairs_) summary += "; ";
    summary.append(pair[0]).append("=\"").append(pair[1]).append("\"");
  }
  return '"' + excerpt_with_dots(summary) + '"';
}

// Leaves `out` alone when the value is too long. An empty value is accepted, so callers that need
// one test the field for empty() afterwards.
bool read_text(std::string_view value, size_t max_length, std::string& out) {
  if (value.size() > max_length) return false;
  out = value;
  return true;
}

// Base 0 takes decimal, 0x and octal forms, so "0x100" is 256. The range is tested on 64 bits
// before narrowing, since 4294967552 would shrink to 256. Zero, text that is no number (strtoull
// gives 0) and overflow (it gives the largest value) fall outside the range and leave `out` as it
// was.
bool read_spi(const char* value, uint32_t& out) {
  const uint64_t number = std::strtoull(value, nullptr, 0);
  if (!is_spi(number)) return false;
  out = static_cast<uint32_t>(number);
  return true;
}

bool read_hex(std::string_view value, xml_session_id& out) {
  return read_hex_bytes("sessionID", value, out);
}

bool read_hex(std::string_view value, xml_digest& out) {
  return read_hex_bytes("SHA-256", value, out);
}

// Expat may deliver an element's text in several pieces, and the line breaks around a value can
// arrive apart from it. A blank piece therefore succeeds without touching `out`; the derived
// readers notice a value that never came when an enclosing element closes.
bool read_digest_text(std::string_view piece, xml_digest& out) {
  constexpr std::string_view white = "\t\n\r";
  const size_t start = piece.find_first_not_of(white);
  if (start == piece.npos) return true;
  piece.remove_prefix(start);
  const std::string_view value = piece.substr(0, piece.find_first_of(white));

  if (!is_zero(out) && value.size() != 2 * out.size()) {
    log_error(
        "Parsing for a SHA-256 hash value, expected exactly one value, received a second one: \"%s\"",
        excerpt(value).c_str());
  } else if (piece.find_first_not_of(white, value.size()) != piece.npos) {
    log_error(
        "Parsing for a SHA-256 hash value, expected exactly one value, received too much data: \"%s\"",
        excerpt(piece).c_str());
  } else if (!read_hex(value, out)) {
    log_error("Parsing for a SHA-256 hash value, it was unparseable \"%s\"",
              excerpt(value).c_str());
  } else {
    return true;
  }
  return false;
}

// Nothing resets place_, seen_ or failed_ here, so a reader object serves for one call.
xml_status stanza_reader::read(std::string_view text, xml_stanza& seen) {
  const auto body = xml_classify_stanza(text).body;
  if (!body) {
    seen = xml_stanza::unparseable;
    return xml_status::not_parseable;
  }
  parse(*body);
  // finish() can still fail the reading and change seen_, so both results are taken after it.
  if (!failed_) finish();
  seen = seen_;
  return failed_ ? xml_status::not_parseable : xml_status::ok;
}

// The document starts at its root element, so it can declare no entities.
void stanza_reader::parse(std::string_view document) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{
      XML_ParserCreate("UTF-8"), XML_ParserFree};
  if (!parser) return fail("No memory for an XML parser");

  XML_SetUserData(parser.get(), this);
  XML_SetElementHandler(
      parser.get(),
      [](void* self, const char* name, const char** pairs) {
        static_cast<stanza_reader*>(self)->on_start(name, attributes{pairs});
      },
      [](void* self, const char*) { static_cast<stanza_reader*>(self)->on_end(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* self, const char* piece, int length) {
    auto& reader = *static_cast<stanza_reader*>(self);
    // Start and end events must be counted inside a skipped element to find its end; text plays no
    // part in that and is dropped here.
    if (!reader.failed_ && !reader.skipped_depth_)
      reader.text({piece, static_cast<size_t>(length)});
  });

  // The whole document goes in as one final buffer, so an element left open is an error and not a
  // wait for more input.
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) ==
      XML_STATUS_OK) {
    return;
  }
  constexpr size_t hello_excerpt_length = 20;
  const std::string shown = rules_.stanza == xml_stanza::hello
                                ? excerpt(document, hello_excerpt_length)
                                : excerpt_with_dots(document);
  // Bad form overrides whatever stanza had been recognised before the error, even when the reading
  // had already failed.
  seen_ = xml_stanza::unknown_xml;
  fail("Error %s. Expected %s XML stanza, input buffer was not XML: \"%s\" ...",
       XML_ErrorString(XML_GetErrorCode(parser.get())), title(), shown.c_str());
}

void stanza_reader::on_start(const char* name, const attributes& given) {
  if (failed_) return;
  const std::string_view element = name;

  if (skipped_depth_) {
    // For <X><Y/></X> the depth goes 1, 2, 1, 0, and only then do events reach the places again.
    ++skipped_depth_;
    log_info("Parsing for %s, in Unknown territory, received unexpected tag, \"%s\"", title(),
             name);
  } else if (place_ == rules_.mitm_parent && element == "MITM") {
    // Tested ahead of the general cases: for HELLO the parent is the root itself, where
    // start_in_root() would skip <MITM> as unknown.
    place_ = place::mitm;
  } else if (place_ == place::outside && element == "ZARKO") {
    place_ = place::root;
  } else if (place_ == place::outside) {
    seen_ = xml_stanza::unknown_xml;
    fail("Parsing for %s, expected \"%s\" as root node, was \"%s\" ", title(), "ZARKO", name);
  } else if (place_ == place::root) {
    start_in_root(name, given);
  } else if (place_ == place::mitm && element == "HELLO") {
    start_mitm_entry(given);
  } else if (place_ == place::mitm || place_ == place::mitm_hello) {
    if (const char* path = place_ == place::mitm ? "<ZARKO><MITM>" : rules_.mitm_hello_path) {
      log_info("Parsing for %s, received unexpected %s-level tag, \"%s\"", title(), path, name);
    }
    skip();
  } else {
    start_child(element, given);
  }
}

void stanza_reader::start_in_root(const char* name, const attributes& given) {
  if (name == rules_.element) return start_stanza(given);

  for (const auto& [element, stanza] : stanza_elements) {
    if (name != element) continue;
    seen_ = stanza;
    if (rules_.stanza == xml_stanza::version) {
      return fail("Parsing for ZARKO_VERSION or ZARKO_REJECTED. Received: %s", name);
    }
    return fail("Parsing for %s, received \"%s\" instead", title(), name);
  }
  log_info("Parsing for %s, received unexpected ZARKO-level tag, \"%s\"", title(), name);
  skip();
}

// Version and name must be present and not empty. A missing spi leaves the preference at 0, but
// read_spi() refuses a written "0". The count is tested before adding, so an eleventh entry fails
// the whole reading.
void stanza_reader::start_mitm_entry(const attributes& given) {
  mitm_info entry;
  const bool taken = given.all([&entry](std::string_view name, const char* value) {
    if (name == "version") return read_text(value, xml_max_version_length, entry.version);
    if (name == "name") return read_text(value, xml_max_text_length, entry.name);
    return name != "spi" || read_spi(value, entry.spi_preference);
  });
  if (!taken || entry.version.empty() || entry.name.empty() || mitms_.size() == xml_max_mitms) {
    return fail(
        "Parsing for %s MITM-HELLO, expected attribs for version, name and (optionally) spi, received %s",
        title(), given.received().c_str());
  }
  mitms_.push_back(std::move(entry));
  place_ = place::mitm_hello;
}

void stanza_reader::on_end() {
  if (failed_) return;
  if (skipped_depth_) {
    --skipped_depth_;
    return;
  }
  switch (place_) {
    // Derived readers leave some unknown children untracked, so a child's end may already have
    // closed its parent. The real end tags then run ahead of place_, and the surplus one is
    // ignored here.
    case place::outside: break;
    case place::root:
      // For <ZARKO></ZARKO> seen_ still has its initial unknown_zarko, which is also what the
      // caller gets.
      if (seen_ != rules_.stanza) {
        fail("Parsing for %s, reached the end of <ZARKO> without seeing <%s> tag.", title(),
             rules_.missing_element);
      }
      // fail() sets a flag and returns, so this runs after the failure above too and may log a
      // second reason.
      end_root();
      place_ = place::outside;
      break;
    case place::mitm: place_ = rules_.mitm_parent; break;
    case place::mitm_hello: place_ = place::mitm; break;
    default: end_child();
  }
}

// Compares as text, character by character: "0.9" and an empty string are below "1.0", "1.1" is
// not. On failure the stanza that had been recognised is reported as unknown_zarko instead.
bool stanza_reader::require_version(const std::string& version) {
  if (version >= xml_protocol_version) return true;
  seen_ = xml_stanza::unknown_zarko;
  fail("Expecting a version greater than or equal to %s. Got %s", xml_protocol_version,
       version.c_str());
  return false;
}

}  // namespace zarko::xml
