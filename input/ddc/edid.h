// The base block of a VESA E-EDID: the timings and resolutions in it, and the few changes that we
// make to one. Pure functions; any 128 bytes are safe to give them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "input/ddc/dmt.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr size_t edid_block_size = 128;
using edid_view = std::span<const uint8_t, edid_block_size>;
using edid_span = std::span<uint8_t, edid_block_size>;

// What is kept and sent for a display: the base block, and room for one extension.
using edid_slot = std::array<uint8_t, 2 * edid_block_size>;

inline edid_view base_block(const edid_slot& slot) {
  return std::span{slot}.first<edid_block_size>();
}
inline edid_span base_block(edid_slot& slot) { return std::span{slot}.first<edid_block_size>(); }

struct display_resolution {
  uint32_t width;
  uint32_t height;
  uint8_t refresh_hz;

  bool operator==(const display_resolution&) const = default;
};

bool has_edid_header(edid_view edid);

// The timing of the first detailed timing descriptor. ZUVO_ERR_INVALID_PARAM if that has no size or
// no clock.
eZUVO_ERR zuvo_dmt_calc_dmt_from_edid(sZUVO_DMT_TIMING& timing, edid_view edid);

// Makes the timing the first detailed timing descriptor, and corrects the checksum.
void zuvo_dmt_build_edid_dtd(const sZUVO_DMT_TIMING& timing, edid_span edid);

// Established timings, standard timings, descriptors 2 to 4, and last the native descriptor.
std::vector<display_resolution> edid_resolutions(edid_view edid);

// Marks an analogue display as digital; true if it was analogue.
bool force_digital_input(edid_span edid);

// What stands in for a display whose own EDID cannot be found: 2560 by 1440.
edid_slot default_edid(uint8_t display);

}  // namespace zarko
