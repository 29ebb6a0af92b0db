// The layout of displays that the host application asks for.
#pragma once

#include <cstdint>

namespace zarko {

// One display of it.
struct sZUVO_DISPLAY_TOPOLOGY {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const sZUVO_DISPLAY_TOPOLOGY&) const = default;
};

}  // namespace zarko
