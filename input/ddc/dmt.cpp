#include "input/ddc/dmt.h"

#include <algorithm>
#include <array>

namespace zarko {
namespace {

// A line or a frame is its picture, a border, the blanking (front porch, sync, back porch) and
// another border.
constexpr dmt_axis axis(uint16_t addressable, uint16_t front_porch, uint16_t sync_time,
                        uint16_t back_porch, uint16_t border = 0) {
  const auto blank_start = static_cast<uint16_t>(addressable + border);
  const auto blank_time = static_cast<uint16_t>(front_porch + sync_time + back_porch);
  return {.total = static_cast<uint16_t>(blank_start + blank_time + border),
          .addressable = addressable,
          .blank_start = blank_start,
          .blank_time = blank_time,
          .sync_start = static_cast<uint16_t>(blank_start + front_porch),
          .trailing_border = border,
          .front_porch = front_porch,
          .sync_time = sync_time,
          .back_porch = back_porch,
          .leading_border = border};
}

constexpr bool pos = true;
constexpr bool neg = false;

// Pixel clock, line rate, refresh, vertical and horizontal sync polarity, line, frame.
constexpr std::array<sZUVO_DMT_TIMING, ZUVO_DMT_MONITOR_LAST> standard_modes{{
    {65'000'000, 48'363, 60, neg, neg, axis(1024, 24, 136, 160), axis(768, 3, 6, 29)},
    {108'000'000, 63'981, 60, pos, pos, axis(1280, 48, 112, 248), axis(1024, 1, 3, 38)},
    {162'000'000, 75'000, 60, pos, pos, axis(1600, 64, 192, 304), axis(1200, 1, 3, 46)},
    {119'000'000, 64'674, 60, neg, pos, axis(1680, 48, 32, 80), axis(1050, 3, 6, 21)},
    {115'500'000, 97'551, 120, neg, pos, axis(1024, 48, 32, 80), axis(768, 3, 4, 38)},
    {88'750'000, 55'469, 60, neg, pos, axis(1440, 48, 32, 80), axis(900, 3, 6, 17)},
    {68'250'000, 47'396, 60, neg, pos, axis(1280, 48, 32, 80), axis(768, 3, 7, 12)},
    {154'000'000, 74'038, 60, neg, pos, axis(1920, 48, 32, 80), axis(1200, 3, 6, 26)},
    {40'000'000, 37'879, 60, pos, pos, axis(800, 40, 128, 88), axis(600, 1, 4, 23)},
    {71'000'000, 49'306, 60, neg, pos, axis(1280, 48, 32, 80), axis(800, 3, 6, 14)},
    {148'500'000, 67'500, 60, pos, pos, axis(1920, 88, 44, 148), axis(1080, 4, 5, 36)},
    {25'175'000, 31'469, 60, neg, neg, axis(640, 8, 96, 40, 8), axis(480, 2, 2, 25, 8)},
    {162'000'000, 72'000, 60, pos, pos, axis(2048, 26, 80, 96), axis(1152, 1, 3, 44)},
    {108'000'000, 60'000, 60, pos, pos, axis(1280, 96, 112, 312), axis(960, 1, 3, 36)},
    {108'000'000, 60'000, 60, pos, pos, axis(1600, 24, 80, 96), axis(900, 1, 3, 96)},
    {31'500'000, 37'861, 85, neg, pos, axis(640, 32, 64, 96), axis(350, 32, 3, 60)},
    {31'500'000, 37'861, 85, pos, neg, axis(640, 32, 64, 96), axis(400, 1, 3, 41)},
    {35'500'000, 37'927, 85, pos, neg, axis(720, 36, 72, 108), axis(400, 1, 3, 42)},
    {33'750'000, 31'020, 60, pos, pos, axis(848, 16, 112, 112), axis(480, 6, 8, 23)},
    {108'000'000, 67'500, 75, pos, pos, axis(1152, 64, 128, 256), axis(864, 1, 3, 32)},
    {74'250'000, 45'000, 60, pos, pos, axis(1280, 110, 40, 220), axis(720, 5, 5, 20)},
    {85'500'000, 47'712, 60, pos, pos, axis(1360, 64, 112, 256), axis(768, 3, 6, 18)},
    {101'000'000, 64'744, 60, neg, pos, axis(1400, 48, 32, 80), axis(1050, 3, 4, 23)},
    {204'750'000, 83'640, 60, pos, neg, axis(1792, 128, 200, 328), axis(1344, 1, 3, 46)},
    {218'250'000, 86'333, 60, pos, neg, axis(1856, 96, 224, 352), axis(1392, 1, 3, 43)},
    {85'500'000, 47'712, 60, pos, pos, axis(1366, 70, 143, 213), axis(768, 3, 3, 24)},
    {134'310'000, 49'379, 30, neg, pos, axis(2560, 48, 32, 80), axis(1600, 3, 6, 37)},
}};

constexpr std::array axis_wire_order{&dmt_axis::total,       &dmt_axis::addressable,
                                     &dmt_axis::blank_start, &dmt_axis::blank_time,
                                     &dmt_axis::sync_start,  &dmt_axis::trailing_border,
                                     &dmt_axis::front_porch, &dmt_axis::sync_time,
                                     &dmt_axis::back_porch,  &dmt_axis::leading_border};
constexpr size_t wire_padding = 2;

}  // namespace

sZUVO_DMT_TIMING read_dmt_timing(byte_reader& in) {
  sZUVO_DMT_TIMING timing{in.u32_le(), in.u32_le(), in.u32_le(), in.u8() != 0, in.u8() != 0};
  for (dmt_axis* direction : {&timing.horizontal, &timing.vertical}) {
    for (const auto field : axis_wire_order) direction->*field = in.u16_le();
  }
  in.skip(wire_padding);
  return timing;
}

void write_dmt_timing(byte_writer& out, const sZUVO_DMT_TIMING& timing) {
  out.u32_le(timing.pixel_clock_hz);
  out.u32_le(timing.horizontal_frequency_hz);
  out.u32_le(timing.refresh_hz);
  out.u8(timing.vertical_sync_positive);
  out.u8(timing.horizontal_sync_positive);
  for (const dmt_axis* direction : {&timing.horizontal, &timing.vertical}) {
    for (const auto field : axis_wire_order) out.u16_le(direction->*field);
  }
  out.zeros(wire_padding);
}

std::span<const sZUVO_DMT_TIMING, ZUVO_DMT_MONITOR_LAST> standard_timings() {
  return standard_modes;
}

eZUVO_ERR zuvo_dmt_get_standard_timing(uint32_t mode, sZUVO_DMT_TIMING& timing) {
  if (mode >= ZUVO_DMT_MONITOR_LAST) return ZUVO_ERR_NOT_SUPPORTED;
  timing = standard_modes[mode];
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_dmt_get_dmt_for_resolution(uint16_t width, uint16_t height,
                                          sZUVO_DMT_TIMING& timing) {
  const auto mode = std::ranges::find_if(standard_modes, [&](const sZUVO_DMT_TIMING& candidate) {
    return candidate.width() == width && candidate.height() == height;
  });
  return zuvo_dmt_get_standard_timing(static_cast<uint32_t>(mode - standard_modes.begin()), timing);
}

}  // namespace zarko
