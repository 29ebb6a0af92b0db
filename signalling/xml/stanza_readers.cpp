// The elements of HELLO, VERSION and FAIL, each as a small state machine over Expat's events.
//
// In a few places an unknown element is not tracked rather than skipped, so that its end counts as
// the end of its parent. That decides which documents are accepted, and peers see it.
#include <cstdlib>

#include "signalling/xml/reader.h"

namespace zarko {
namespace {

using namespace xml;

// Moves from hello into session or signature and back, filling the caller's record on the way. No
// flags note what has been seen: a zero digest or an empty string means missing, so a value of all
// zeros counts as absent.
class hello_reader final : public stanza_reader {
 public:
  explicit hello_reader(hello_info& hello)
      : stanza_reader{{xml_stanza::hello, "HELLO", "HELLO", place::root, "<ZARKO><MITM><HELLO>"},
                      hello.mitms},
        hello_{hello} {}

 private:
  bool names_session() const {
    return !is_zero(hello_.session_id) || !is_zero(hello_.session_id_hash);
  }

  bool take_attribute(std::string_view name, const char* value) {
    if (name == "version") return read_text(value, xml_max_version_length, hello_.version);
    if (name == "spi") {
      // "0" is let through by its spelling, because read_spi() refuses zero; "00" still fails.
      return std::string_view{value} == "0" || read_spi(value, hello_.spi_preference);
    }
    if (name != "sessionID" && name != "sessionIDHash") return true;
    // A session is named by its ID or by its hash. Whichever attribute comes second finds a value
    // already there and ends the reading, so use_session_id_hash tells which of the two fields is
    // filled.
    if (names_session()) return false;
    hello_.use_session_id_hash = name == "sessionIDHash";
    return hello_.use_session_id_hash ? read_hex(value, hello_.session_id_hash)
                                      : read_hex(value, hello_.session_id);
  }

  void start_stanza(const attributes& given) override {
    // Set before the attributes are checked, so a HELLO with bad ones is still reported as hello.
    seen_ = xml_stanza::hello;
    place_ = place::hello;
    if (given.empty()) {
      fail(
          "Parsing for ZARKO_HELLO, expected attribs for version and session_id and (optionally) spi, received nothing");
    } else if (!given.all(std::bind_front(&hello_reader::take_attribute, this)) ||
               hello_.version.empty() || !names_session()) {
      fail(
          "Parsing for ZARKO_HELLO, expected attribs for version, session_id and (optionally) spi, received %s",
          given.received().c_str());
    }
  }

  void start_session(const attributes& given) {
    place_ = place::session;
    const bool taken = given.all([this](std::string_view name, const char* value) {
      if (name == "thumbprint") return read_hex(value, hello_.thumbprint_hash);
      return name != "serverName" || read_text(value, xml_max_text_length, hello_.server_name);
    });
    // Attributes with other names are passed over, while a thumbprint of zeros or an empty
    // serverName counts as missing.
    if (!taken || is_zero(hello_.thumbprint_hash) || hello_.server_name.empty()) {
      fail("Parsing for ZARKO_HELLO, expected attribs for thumbprint and serverName, received %s",
           given.received().c_str());
    }
  }

  // An unknown child leaves place_ at hello, so its end tag reaches end_child() as if it were
  // </HELLO>. With <X/> between <SESSION> and <SIGNATURE>, </X> asks for the signature before it
  // has been read, and the document fails. With <X/> after both, the checks hold.
  void start_child(std::string_view name, const attributes& given) override {
    if (place_ != place::hello) return;
    if (name == "SESSION") start_session(given);
    if (name == "SIGNATURE") place_ = place::signature;
  }

  void end_child() override {
    // <SESSION> or <SIGNATURE> closes: only step back. Past this point it is <HELLO> that ends.
    if (place_ != place::hello) {
      place_ = place::hello;
      return;
    }
    place_ = place::root;
    // fail() does not leave the function, so a HELLO that lacks both elements gets both log lines.
    if (hello_.server_name.empty()) {
      fail("Parsing for ZARKO_HELLO, reached the end of <HELLO> without seeing <SESSION> tag.");
    }
    if (is_zero(hello_.signature)) {
      fail("Parsing for ZARKO_HELLO, reached the end of <HELLO> without seeing <SIGNATURE> tag.");
    }
  }

  void text(std::string_view piece) override {
    if (place_ == place::signature && !read_digest_text(piece, hello_.signature)) {
      fail("Parsing ZARKO_HELLO for signature hash failed.");
    }
  }

  void finish() override {
    if (require_version(hello_.version)) return;
    // The document was well-formed, and for that Expat has no error text.
    log_error("Error %s. Expected ZARKO_HELLO XML stanza, version was wrong: \"%s\"", "(null)",
              hello_.version.c_str());
  }

  hello_info& hello_;
};

// Goes from version into negotiation, back, then into signatures with requested and negotiated
// below it. Most unknown elements are skipped whole, unlike in HELLO. Its MITM list sits inside
// <NEGOTIATION>, and the null path keeps the children of an entry out of the log.
class version_reader final : public stanza_reader {
 public:
  explicit version_reader(version_info& version)
      : stanza_reader{{xml_stanza::version, "VERSION", "SIGNED_VERSION", place::negotiation,
                       nullptr},
                      version.mitms},
        version_{version} {}

 private:
  bool lacks_requested() const { return is_zero(version_.requested_signature); }
  bool lacks_negotiated() const { return is_zero(version_.negotiated_signature); }

  void start_stanza(const attributes& given) override {
    const bool taken = given.all([this](std::string_view name, const char* value) {
      return name != "spi" || read_spi(value, version_.spi_preference);
    });
    // Comes before seen_ is set, so a VERSION with an unusable spi is reported as unknown_zarko,
    // not as version.
    if (!taken) {
      return fail("Parsing for ZARKO_VERSION, expected (optional) spi, received %s",
                  given.received().c_str());
    }
    seen_ = xml_stanza::version;
    place_ = place::version;
  }

  void start_negotiation(const attributes& given) {
    place_ = place::negotiation;
    const bool taken = given.all([this](std::string_view name, const char* value) {
      if (name == "version") return read_text(value, xml_max_version_length, version_.version);
      return name != "requested" ||
             read_text(value, xml_max_version_length, version_.requested_version);
    });
    if (!taken || version_.requested_version.empty() || version_.version.empty()) {
      fail("Parsing for ZARKO_VERSION, expected attribs for requested and version, received %s",
           given.received().c_str());
    }
  }

  void start_child(std::string_view name, const attributes& given) override {
    // A child inside a signature element is not tracked. Its end tag moves place_ back to
    // signatures, and the real </REQUESTED> then counts as </SIGNATURES>, which demands both
    // values.
    if (place_ == place::requested || place_ == place::negotiated) return;

    if (place_ == place::version && name == "NEGOTIATION") {
      start_negotiation(given);
    } else if (place_ == place::version && name == "SIGNATURES") {
      place_ = place::signatures;
    } else if (place_ == place::signatures && name == "REQUESTED") {
      place_ = place::requested;
    } else if (place_ == place::signatures && name == "NEGOTIATED") {
      place_ = place::negotiated;
    } else {
      skip();
    }
  }

  // Steps back to the parent in either case, and fails the reading only when `incomplete` is set.
  void leave(place parent, bool incomplete, const char* path, const char* missing) {
    place_ = parent;
    if (!incomplete) return;
    fail("Parsing for ZARKO_VERSION, reached the end of %s without seeing %s.", path, missing);
  }

  void end_child() override {
    // <SIGNATURES> must hold both values by its end, but in either order. Two <SIGNATURES>
    // elements with one value each fail at the end of the first.
    const bool lacks_one = lacks_requested() || lacks_negotiated();
    switch (place_) {
      case place::version: return leave(place::root, lacks_one, "<VERSION>", "both signatures");
      case place::signatures:
        return leave(place::version, lacks_one, "<SIGNATURES>", "both signatures");
      case place::requested:
        return leave(place::signatures, lacks_requested(), "<SIGNATURES><REQUESTED>",
                     "a signature");
      case place::negotiated:
        return leave(place::signatures, lacks_negotiated(), "<SIGNATURES><NEGOTIATED>",
                     "a siganture");
      // The place left over is negotiation, whose attributes were checked when it opened.
      default: place_ = place::version;
    }
  }

  // </VERSION> has already demanded both signatures, so they can be missing here only if <VERSION>
  // never opened. The base class has then logged that, and this adds a second line.
  void end_root() override {
    if (!lacks_requested() && !lacks_negotiated()) return;
    fail("Parsing for ZARKO_VERSION, reached the end of stanza incomplete. %s %s",
         lacks_requested() ? "missing request signature" : "",
         lacks_negotiated() ? "missing negotiated signature" : "");
  }

  void text(std::string_view piece) override {
    if (place_ == place::requested && !read_digest_text(piece, version_.requested_signature)) {
      fail("Parsing ZARKO_VERSION for version-request signature failed.");
    }
    if (place_ == place::negotiated && !read_digest_text(piece, version_.negotiated_signature)) {
      fail("Parsing ZARKO_VERSION for version-reply signature failed.");
    }
  }

  // This also catches a stanza without <NEGOTIATION>: its version stays empty, which is below
  // "1.0".
  void finish() override { require_version(version_.version); }

  version_info& version_;
};

// Reads only the attributes of <FAIL> and the MITM entries inside it. The code must be there and
// not zero, while the reason may be missing. finish() is not overridden, so no version is checked.
class fail_reader final : public stanza_reader {
 public:
  explicit fail_reader(fail_info& failure)
      : stanza_reader{{xml_stanza::fail, "FAIL", "FAIL", place::fail, "<ZARKO><FAIL><MITM><HELLO>"},
                      failure.mitms},
        failure_{failure} {}

 private:
  bool take_attribute(std::string_view name, const char* value) {
    if (name == "reason") return read_text(value, xml_max_text_length, failure_.failure_reason);
    if (name != "code") return true;
    // Keeps the low 32 bits: "-1" becomes 4294967295, and "4294967296" becomes 0 and is refused.
    // Text that is no number also gives 0.
    failure_.failure_code = static_cast<uint32_t>(std::strtoll(value, nullptr, 10));
    if (failure_.failure_code != 0) return true;
    log_error("Trying to parse ZARKO_FAIL, given failure code was 0");
    return false;
  }

  void start_stanza(const attributes& given) override {
    seen_ = xml_stanza::fail;
    place_ = place::fail;
    // The second test catches a missing code attribute, for which take_attribute() is never
    // called.
    if (!given.all(std::bind_front(&fail_reader::take_attribute, this)) ||
        failure_.failure_code == 0) {
      fail("Parsing for ZARKO_FAIL, expected attribs for version and session_id, received %s",
           given.received().c_str());
    }
  }

  // The base class takes <MITM> before this is reached. Other children are not tracked, so their
  // end tag counts as </FAIL>: after <X/> the place is root, </FAIL> closes the root and </ZARKO>
  // is ignored. A <MITM> that follows <X/> is met at the root and skipped.
  void start_child(std::string_view, const attributes&) override {}
  void end_child() override { place_ = place::root; }

  fail_info& failure_;
};

}  // namespace

xml_status zuvo_xml_parse_hello(std::string_view text, xml_stanza& seen, hello_info& hello) {
  // The reader takes zero and empty fields as missing, so values left from an earlier call would
  // count as found, and an old session ID would make the new one look like a second. After a
  // failure the record keeps what had been read until then.
  hello = {};
  return hello_reader{hello}.read(text, seen);
}

xml_status zuvo_xml_parse_version(std::string_view text, xml_stanza& seen, version_info& version) {
  version = {};
  return version_reader{version}.read(text, seen);
}

xml_status zuvo_xml_parse_fail(std::string_view text, xml_stanza& seen, fail_info& fail) {
  fail = {};
  return fail_reader{fail}.read(text, seen);
}

}  // namespace zarko
