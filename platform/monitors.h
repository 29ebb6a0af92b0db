// The monitors that show the desktop, and their EDIDs. Any thread.
//
// On Linux these are the connectors in /sys/class/drm, or in sys/class/drm under ZARKO_ROOT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarko::platform {

// Where a monitor stands on the desktop, and its size as the user sees it.
struct monitor_placement {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rotation = 0;  // quarter turns
};

struct monitor {
  std::string adapter;
  std::string name;
  std::string device_path;
  std::optional<std::vector<uint8_t>> edid;    // as the monitor gave it, unchecked
  std::optional<monitor_placement> placement;  // Linux does not say
};

std::vector<monitor> list_monitors();

}  // namespace zarko::platform
