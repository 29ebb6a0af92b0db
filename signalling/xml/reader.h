// What the three stanza readers share: running Expat, the <ZARKO> root, the MITM list, skipping
// unknown elements, and reading attribute values. A derived reader adds the elements of its stanza.
#pragma once

#include <functional>
#include <span>

#include "signalling/xml/common.h"

namespace zarko::xml {

class attributes {
 public:
  explicit attributes(const char** pairs) : pairs_{pairs} {}

  bool empty() const { return !pairs_[0]; }

  // Offers each attribute to `take` until it refuses one. Expat has refused repeated names.
  bool all(const std::function<bool(std::string_view name, const char* value)>& take) const;

  // For a log line: `nothing`, or the attributes in quotes.
  std::string received() const;

 private:
  const char** pairs_;
};

bool read_text(std::string_view value, size_t max_length, std::string& out);
bool read_spi(const char* value, uint32_t& out);
bool read_hex(std::string_view value, xml_session_id& out);
bool read_hex(std::string_view value, xml_digest& out);
// One piece of an element's text, which holds a SHA-256 value or only line breaks and tabs.
bool read_digest_text(std::string_view piece, xml_digest& out);

class stanza_reader {
 public:
  // Finds the stanza in `text` and reads it into the derived reader's record.
  xml_status read(std::string_view text, xml_stanza& seen);

 protected:
  enum class place {
    outside,
    root,
    mitm,
    mitm_hello,
    hello,
    session,
    signature,
    version,
    negotiation,
    signatures,
    requested,
    negotiated,
    fail,
  };

  struct grammar {
    xml_stanza stanza;
    std::string_view element;     // the child of <ZARKO> that makes the stanza
    const char* missing_element;  // what the log calls it when it never came
    place mitm_parent;
    const char* mitm_hello_path;  // for the log; null: children of an entry are skipped silently
  };

  stanza_reader(const grammar& rules, std::vector<mitm_info>& mitms)
      : rules_{rules}, mitms_{mitms} {}
  ~stanza_reader() = default;

  // The stanza's own element opens.
  virtual void start_stanza(const attributes& given) = 0;
  // An element opens or closes in one of the derived reader's places.
  virtual void start_child(std::string_view name, const attributes& given) = 0;
  virtual void end_child() = 0;
  virtual void text(std::string_view) {}
  virtual void end_root() {}
  // The document was well-formed and complete: the last word on it.
  virtual void finish() {}

  // Logs the reason and ends the reading; the rest of the document is only checked for its form.
  template <typename... Arguments>
  void fail(const char* format, Arguments... arguments) {
    if constexpr (sizeof...(arguments) == 0) {
      log_error("%s", format);
    } else {
      log_error(format, arguments...);
    }
    failed_ = true;
  }

  // Fails the reading when `version` is below ours.
  bool require_version(const std::string& version);

  // Passes over the element that has just opened, with all that it holds.
  void skip() { skipped_depth_ = 1; }

  place place_ = place::outside;
  xml_stanza seen_ = xml_stanza::unknown_zarko;

 private:
  const char* title() const { return xml_stanza_description(rules_.stanza); }
  void parse(std::string_view document);
  void on_start(const char* name, const attributes& given);
  void on_end();
  void start_in_root(const char* name, const attributes& given);
  void start_mitm_entry(const attributes& given);

  const grammar rules_;
  std::vector<mitm_info>& mitms_;
  unsigned skipped_depth_ = 0;
  bool failed_ = false;
};

}  // namespace zarko::xml
