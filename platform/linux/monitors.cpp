// The kernel has a folder for each connector of each graphics card, named like "card0-HDMI-A-1".
#include "platform/monitors.h"

#include "platform/files.h"
#include "platform/folders.h"

namespace zarko::platform {
namespace {

constexpr size_t longest_edid = 1024;
constexpr size_t longest_word = 32;

bool file_says(const std::string& path, std::string_view word) {
  return read_file(path, longest_word).value_or("").starts_with(word);
}

}  // namespace

std::vector<monitor> list_monitors() {
  const std::string connectors = root_override().value_or("/") + "sys/class/drm/";
  std::vector<monitor> monitors;
  for (const std::string& connector : list_folder(connectors, "card*-*")) {
    const std::string folder = connectors + connector;
    if (!file_says(folder + "/status", "connected") || file_says(folder + "/enabled", "disabled")) {
      continue;
    }
    const size_t dash = connector.find('-');
    monitor& found = monitors.emplace_back(
        monitor{connector.substr(0, dash), connector.substr(dash + 1), folder});
    if (const auto edid = read_file(folder + "/edid", longest_edid); edid && !edid->empty()) {
      found.edid.emplace(edid->begin(), edid->end());
    }
  }
  return monitors;
}

}  // namespace zarko::platform
