// Display timings in the terms of VESA's Display Monitor Timing standard, and the standard modes.
// Pure functions, shared by the DDC and imaging managers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// One direction of a timing: horizontal in pixels, vertical in lines. In wire order.
struct dmt_axis {
  uint16_t total = 0;
  uint16_t addressable = 0;  // the width or the height
  uint16_t blank_start = 0;
  uint16_t blank_time = 0;
  uint16_t sync_start = 0;
  uint16_t trailing_border = 0;  // right, bottom
  uint16_t front_porch = 0;
  uint16_t sync_time = 0;
  uint16_t back_porch = 0;
  uint16_t leading_border = 0;  // left, top

  bool operator==(const dmt_axis&) const = default;
};

struct sZUVO_DMT_TIMING {
  uint32_t pixel_clock_hz = 0;
  uint32_t horizontal_frequency_hz = 0;
  uint32_t refresh_hz = 0;
  bool vertical_sync_positive = false;
  bool horizontal_sync_positive = false;
  dmt_axis horizontal;
  dmt_axis vertical;

  uint16_t width() const { return horizontal.addressable; }
  uint16_t height() const { return vertical.addressable; }
  bool operator==(const sZUVO_DMT_TIMING&) const = default;
};

// On the wire: the fields above, little-endian, then two bytes of padding.
inline constexpr size_t dmt_timing_wire_size = 56;
sZUVO_DMT_TIMING read_dmt_timing(byte_reader& in);
void write_dmt_timing(byte_writer& out, const sZUVO_DMT_TIMING& timing);

// A standard mode is known by its place in the table.
enum eZUVO_DMT_MONITOR : uint32_t { ZUVO_DMT_MONITOR_LAST = 27 };

std::span<const sZUVO_DMT_TIMING, ZUVO_DMT_MONITOR_LAST> standard_timings();

// Both give ZUVO_ERR_NOT_SUPPORTED when there is no such mode. Of two modes of one size, the
// first is taken.
eZUVO_ERR zuvo_dmt_get_standard_timing(uint32_t mode, sZUVO_DMT_TIMING& timing);
eZUVO_ERR zuvo_dmt_get_dmt_for_resolution(uint16_t width, uint16_t height,
                                          sZUVO_DMT_TIMING& timing);

}  // namespace zarko
