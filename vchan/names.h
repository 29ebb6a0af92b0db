// The channel-name lists of the configuration, and the names of the receive events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarko {

struct name_list_parse {
  std::vector<std::string> names;  // at most 24; an empty name between two bars is kept
  std::vector<std::string> too_long;
};

// Names are separated by '|'; "\|" is a bar and "\\" a backslash inside a name, and any other
// backslash is itself. Names of 32 characters or more are left out; the list ends after 24.
name_list_parse mgmt_vchan_app_parse_name_list(std::string_view text);

// How the log shows a list: every name in angle brackets.
std::string bracketed(const std::vector<std::string>& names);

// Session id, channel name and process id in the form of the event names.
std::string rx_event_name(uint32_t session, std::string_view chan_name, uint32_t pid,
                          bool unreliable);

}  // namespace zarko
