// What the image service has seen of slices and of its supply of descriptors.
#pragma once

#include <cstdint>

namespace zarko {

struct sZUVO_MGMT_IMG_STATS {
  uint32_t low_descriptor_events = 0;
  uint32_t largest_slice_packets = 0;
  uint32_t lowest_free_descriptors = 999'999;
};

}  // namespace zarko
