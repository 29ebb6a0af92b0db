#include "runtime/util/punycode.h"

#include <idn-free.h>
#include <punycode.h>
#include <stringprep.h>

#include <algorithm>
#include <memory>

#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr std::string_view ace_prefix = "xn--";

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c & 0x80) == 0; });
}

std::string_view before_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// `room` is for the encoder's characters alone.
eZUVO_ERR encode_label(std::string_view label, size_t room, std::string& out) {
  size_t count = 0;
  const std::unique_ptr<uint32_t, decltype(&idn_free)> code_points{
      stringprep_utf8_to_ucs4(std::string{label}.c_str(), -1, &count), idn_free};
  if (!code_points) return ZUVO_ERR_FAILURE;

  // A 32-bit delta takes at most this many digits, whatever room the caller claims to have.
  constexpr size_t max_digits_each = 16;
  size_t length = std::min(room, count * max_digits_each);
  std::string encoded(length, '\0');
  switch (punycode_encode(count, code_points.get(), nullptr, &length, encoded.data())) {
    case PUNYCODE_SUCCESS: break;
    case PUNYCODE_BIG_OUTPUT: return ZUVO_ERR_NO_ROOM;
    default: return ZUVO_ERR_FAILURE;
  }
  out.assign(ace_prefix).append(encoded, 0, length);
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_util_label_to_punycode(std::string_view label, size_t capacity, std::string& out) {
  out.clear();
  label = before_nul(label);
  if (capacity == 0) return ZUVO_ERR_NO_ROOM;
  const size_t room = capacity - 1;
  if (is_ascii(label)) {
    label = label.substr(0, label.find('.'));
    out = label.substr(0, room);
    return label.size() <= room ? ZUVO_SUCCESS : ZUVO_ERR_NO_ROOM;
  }
  if (room <= ace_prefix.size()) return ZUVO_ERR_NO_ROOM;
  return encode_label(label, room - ace_prefix.size(), out);
}

eZUVO_ERR zuvo_utf8_to_punycode(std::string_view name, size_t capacity, std::string& out) {
  std::string whole{before_nul(name)};  // the caller may convert a text in place
  std::string_view rest = whole;
  out.clear();
  for (;;) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    std::string converted;
    const eZUVO_ERR status = zuvo_util_label_to_punycode(label, capacity - out.size(), converted);
    out += converted;
    if (dot == std::string_view::npos) return status;
    if (status != ZUVO_SUCCESS && !is_ascii(label)) return status;
    if (out.size() + 1 >= capacity) return punycode_output_full;
    out += '.';
    rest.remove_prefix(dot + 1);
  }
}

void zuvo_util_log_libidn_version() {
  ZUVO_LOG_INFO(COMMON, "LIBIDN version   = %s", STRINGPREP_VERSION);
}

}  // namespace zarko
