// Configuration values from and to text.
#include "config/env_value.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zarko {
namespace {

enet_addr parse_enet_addr(const char* text) {
  constexpr size_t chars_per_byte = 3;  // "0F-"
  enet_addr address;
  for (size_t i = 0; i < address.size(); ++i) {
    address[i] = static_cast<uint8_t>(std::strtoul(text + i * chars_per_byte, nullptr, 16));
  }
  return address;
}

std::string enet_addr_text(const enet_addr& a) {
  std::array<char, 18> text;
  std::snprintf(text.data(), text.size(), "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3],
                a[4], a[5]);
  return text.data();
}

const char* language_name(uint32_t language) {
  constexpr std::array names{"ENGLISH",      "FRENCH",       "GERMAN", "SPANISH",
                             "ITALIAN",      "PORTUGUESE",   "KOREAN", "JAPANESE",
                             "CHINESE_TRAD", "CHINESE_SIMP", "GREEK"};
  return language < names.size() ? names[language] : "???";
}

}  // namespace

sZUVO_MGMT_ENV_VALUE parse_env_default(const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key, bool is_client) {
  const char* text = !is_client && key.host_default_text ? key.host_default_text : key.default_text;
  switch (key.type) {
    case ZUVO_MGMT_ENV_TYPE_STRING: return text;
    case ZUVO_MGMT_ENV_TYPE_ENET_ADDR: return parse_enet_addr(text);
    default: return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
}

std::string mgmt_env_value_to_string(uint32_t index, const sZUVO_MGMT_ENV_VALUE& value) {
  constexpr size_t max_length = 49;
  const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key = env_key_at(index);
  switch (key.type) {
    case ZUVO_MGMT_ENV_TYPE_DEPRECATED: return "[Deprecated]";
    case ZUVO_MGMT_ENV_TYPE_UNDEFINED: return "[Undefined - error?]";
    case ZUVO_MGMT_ENV_TYPE_STRING: return std::get<std::string>(value).substr(0, max_length);
    case ZUVO_MGMT_ENV_TYPE_ENET_ADDR: return enet_addr_text(std::get<enet_addr>(value));
    case ZUVO_MGMT_ENV_TYPE_UINT8:
    case ZUVO_MGMT_ENV_TYPE_UINT16:
    case ZUVO_MGMT_ENV_TYPE_UINT32:
    case ZUVO_MGMT_ENV_TYPE_ENUM: {
      const uint32_t number = std::get<uint32_t>(value);
      if (key.name == std::string_view{"zarko.language"}) return language_name(number);
      return std::to_string(static_cast<int32_t>(number));
    }
  }
  return "[Default - Error?]";
}

}  // namespace zarko
