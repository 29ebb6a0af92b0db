// What the stanza writers, readers and checks share: the log and the signatures.
#pragma once

#include <algorithm>
#include <span>

#include "signalling/xml/stanza.h"

namespace zarko::xml {

[[gnu::format(printf, 1, 2)]] void log_error(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void log_info(const char* format, ...);

inline bool is_zero(std::span<const uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

inline bool is_spi(uint64_t value) { return value >= xml_min_spi && value <= xml_max_spi; }

// Plain SHA-256 over the session tag and the signed fields, joined without separators.
xml_digest hello_signature(const hello_info& hello, std::string_view session_tag);
xml_digest requested_signature(const version_info& version, std::string_view session_tag);
xml_digest negotiated_signature(const version_info& version, std::string_view session_tag);

}  // namespace zarko::xml
