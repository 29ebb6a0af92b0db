// The name lists and the event names.
#include "vchan/names.h"

#include <cstdio>

#include "vchan/apdu.h"

namespace zarko {
namespace {

constexpr size_t max_list_length = 256;
constexpr size_t max_names = 24;
constexpr size_t event_name_size = 100;

}  // namespace

name_list_parse mgmt_vchan_app_parse_name_list(std::string_view text) {
  text = text.substr(0, max_list_length);
  name_list_parse parsed;
  std::string name;
  const auto end_name = [&] {
    if (name.size() > vchan_max_name_length) {
      parsed.too_long.push_back(name);
    } else {
      parsed.names.push_back(name);
    }
    name.clear();
  };
  for (size_t i = 0; i < text.size() && parsed.names.size() < max_names; ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '|' || text[i + 1] == '\\')) {
      name += text[++i];
    } else if (c == '|') {
      end_name();
    } else {
      name += c;
    }
  }
  if (!name.empty() && parsed.names.size() < max_names) end_name();
  return parsed;
}

std::string bracketed(const std::vector<std::string>& names) {
  std::string shown;
  for (const std::string& name : names) shown += "<" + name + ">";
  return shown;
}

std::string rx_event_name(uint32_t session, std::string_view chan_name, uint32_t pid,
                          bool unreliable) {
  char name[event_name_size];
  const std::string chan{chan_name};
  std::snprintf(name, sizeof name,
                unreliable ? "Session\\%u\\ZARKO_VCHAN_U_RX_%s_%8.8X"
                           : "Session\\%u\\ZARKO_VCHAN_RX_%s_%8.8X",
                session, chan.c_str(), pid);
  return name;
}

}  // namespace zarko
