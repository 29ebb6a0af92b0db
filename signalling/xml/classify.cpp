// Tells an SSIG frame from an HTTP message and finds the stanza in it, without parsing any XML.
#include "signalling/xml/stanza.h"

namespace zarko {
namespace {

using namespace std::string_view_literals;

constexpr size_t word_size = 4;
constexpr size_t frame_header_size = 8;
constexpr uint32_t max_searched_frame = 4088;
constexpr size_t min_http_rest = 19;
constexpr std::string_view root_start = "<ZARKO";

// A search never looks past a NUL, so the binary fields of an APDU cannot pass for a stanza.
size_t find_text(std::string_view text, std::string_view wanted) {
  return text.substr(0, text.find('\0')).find(wanted);
}

void move_to(std::string_view& text, std::string_view wanted) {
  if (const size_t at = find_text(text, wanted); at != text.npos) text.remove_prefix(at);
}

xml_stanza guess_stanza(std::string_view body) {
  // REJECTED comes before its own prefix, REJECT.
  static constexpr std::pair<std::string_view, xml_stanza> names[] = {
      {"REJECTED", xml_stanza::rejected}, {"VERSION", xml_stanza::version},
      {"REJECT", xml_stanza::reject},     {"HELLO", xml_stanza::hello},
      {"FAIL", xml_stanza::fail},
  };
  constexpr size_t shortest_with_child = 12;

  const size_t child = find_text(body.substr(1), "<");
  if (body.size() < shortest_with_child || child == body.npos) return xml_stanza::unknown_zarko;
  for (const auto& [name, stanza] : names) {
    if (body.substr(child + 2).starts_with(name)) return stanza;
  }
  return xml_stanza::unknown_zarko;
}

uint32_t frame_length(std::string_view frame) {
  uint32_t length = 0;
  for (const char byte : frame.substr(word_size, word_size)) {
    length = length << 8 | static_cast<uint8_t>(byte);
  }
  return length;
}

}  // namespace

xml_classification xml_classify_stanza(std::string_view text) {
  xml_classification found;
  const auto set_kind = [&found](xml_message_kind kind) {
    if (found.kind == xml_message_kind::nothing) found.kind = kind;
  };
  if (text.size() <= word_size) return found;
  if (text.starts_with("<ZAR") && !text.starts_with("<ZARKO>")) return found;

  std::string_view rest = text;
  if (text.starts_with("\0\0\0\0"sv)) {
    if (text.size() <= frame_header_size) return found;
    set_kind(xml_message_kind::ssig_frame);
    const uint32_t length = frame_length(text);
    if (length >= 1 && length <= max_searched_frame) rest.remove_prefix(frame_header_size);
  }

  if (text.starts_with("POST") || text.starts_with("HTTP") || rest.starts_with("GET") ||
      rest.starts_with("PUT")) {
    set_kind(xml_message_kind::http);
    if (rest.size() < word_size + min_http_rest) return found;
    rest.remove_prefix(word_size);
    move_to(rest, "HTTP/1");
    move_to(rest, "Content-Length:");
  }

  const size_t root = find_text(rest, root_start);
  if (root == rest.npos || find_text(rest.substr(root), ">") == rest.npos) return found;
  set_kind(xml_message_kind::bare_stanza);
  found.body = rest.substr(root);
  found.stanza = guess_stanza(*found.body);
  return found;
}

}  // namespace zarko
