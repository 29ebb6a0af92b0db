#include "input/ddc/edid.h"

#include <algorithm>
#include <numeric>

#include "runtime/bytes.h"

namespace zarko {
namespace {

// Where things lie in the base block.
constexpr size_t product_code_at = 10;
constexpr size_t video_input_at = 20;
constexpr size_t established_timings_at = 35;
constexpr size_t standard_timings_at = 38;
constexpr size_t descriptors_at = 54;
constexpr size_t checksum_at = 127;

constexpr std::array<uint8_t, 8> edid_header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t digital_input = 0x80;

void correct_checksum(edid_span edid) {
  edid[checksum_at] =
      static_cast<uint8_t>(-std::accumulate(edid.begin(), edid.begin() + checksum_at, 0));
}

// ---- Detailed timing descriptors

constexpr size_t descriptor_size = 18;
constexpr uint32_t clock_unit_hz = 10'000;
constexpr uint8_t digital_separate_sync = 0x18;
constexpr uint8_t vertical_sync_positive = 0x04;
constexpr uint8_t horizontal_sync_positive = 0x02;

struct descriptor_axis {
  int addressable, blank, sync_offset, sync_width, border;

  int total() const { return addressable + blank; }
};

struct descriptor {
  uint32_t clock_hz;
  descriptor_axis horizontal, vertical;
  uint8_t flags;

  uint32_t pixels_per_frame() const { return horizontal.total() * vertical.total(); }
};

// Each field's upper bits share a byte with those of its neighbours.
descriptor read_descriptor(edid_view edid, size_t index) {
  const auto d = edid.subspan(descriptors_at + index * descriptor_size, descriptor_size);
  return {.clock_hz = load_le<uint16_t>(d.data()) * clock_unit_hz,
          .horizontal = {.addressable = (d[4] & 0xF0) << 4 | d[2],
                         .blank = (d[4] & 0x0F) << 8 | d[3],
                         .sync_offset = (d[11] & 0xC0) << 2 | d[8],
                         .sync_width = (d[11] & 0x30) << 4 | d[9],
                         .border = d[15]},
          .vertical = {.addressable = (d[7] & 0xF0) << 4 | d[5],
                       .blank = (d[7] & 0x0F) << 8 | d[6],
                       .sync_offset = (d[11] & 0x0C) << 2 | d[10] >> 4,
                       .sync_width = (d[11] & 0x03) << 4 | (d[10] & 0x0F),
                       .border = d[16]},
          .flags = d[17]};
}

dmt_axis to_dmt(const descriptor_axis& axis) {
  const auto u16 = [](int value) { return static_cast<uint16_t>(value); };
  return {.total = u16(axis.total()),
          .addressable = u16(axis.addressable),
          .blank_start = u16(axis.addressable),
          .blank_time = u16(axis.blank),
          .sync_start = u16(axis.addressable + axis.sync_offset),
          .trailing_border = u16(axis.border),
          .front_porch = u16(axis.sync_offset - axis.border),
          .sync_time = u16(axis.sync_width),
          .back_porch = u16(axis.blank - axis.sync_width - axis.sync_offset - axis.border),
          .leading_border = u16(axis.border)};
}

uint32_t divide_to_nearest(uint32_t dividend, uint32_t divisor) {
  return (dividend + divisor / 2) / divisor;
}

void list_descriptor(const descriptor& timing, std::vector<display_resolution>& list) {
  if (timing.pixels_per_frame() == 0) return;
  list.push_back(
      {static_cast<uint32_t>(timing.horizontal.addressable),
       static_cast<uint32_t>(timing.vertical.addressable),
       static_cast<uint8_t>(divide_to_nearest(timing.clock_hz, timing.pixels_per_frame()))});
}

// ---- Established and standard timings

// One for each bit of the two bytes, read as a little-endian word.
constexpr std::array<display_resolution, 16> established_modes{{
    {800, 600, 60},
    {800, 600, 56},
    {640, 480, 75},
    {640, 480, 72},
    {640, 480, 67},
    {640, 480, 60},
    {720, 400, 88},
    {720, 400, 70},
    {1280, 1024, 75},
    {1024, 768, 75},
    {1024, 768, 70},
    {1024, 768, 60},
    {1024, 768, 87},
    {832, 624, 75},
    {800, 600, 75},
    {800, 600, 72},
}};

// A size that the display shows at 60 Hz is listed at that rate alone. 720 by 400 and 832 by 624
// are never listed.
void list_established(edid_view edid, std::vector<display_resolution>& list) {
  const uint16_t bits = load_le<uint16_t>(&edid[established_timings_at]);
  std::vector<display_resolution> shown;
  for (size_t bit = 0; bit < established_modes.size(); ++bit) {
    if (bits >> bit & 1) shown.push_back(established_modes[bit]);
  }
  for (const display_resolution& mode : shown) {
    const display_resolution at_60_hz{mode.width, mode.height, 60};
    if (mode != at_60_hz && std::ranges::count(shown, at_60_hz) != 0) continue;
    if (mode.width != 720 && mode.width != 832) list.push_back(mode);
  }
}

void list_standard(edid_view edid, std::vector<display_resolution>& list) {
  struct aspect_ratio {
    uint32_t width, height;
  };
  constexpr std::array<aspect_ratio, 4> aspects{{{16, 10}, {4, 3}, {5, 4}, {16, 9}}};
  constexpr uint8_t unused = 0x01;

  for (size_t at = standard_timings_at; at < descriptors_at; at += 2) {
    const uint8_t size = edid[at];
    const uint8_t shape_and_rate = edid[at + 1];
    if (size == unused && shape_and_rate == unused) continue;
    const uint32_t width = (size + 31) * 8;
    const aspect_ratio aspect = aspects[shape_and_rate >> 6];
    list.push_back({width, width * aspect.height / aspect.width,
                    static_cast<uint8_t>((shape_and_rate & 0x3F) + 60)});
  }
}

// clang-format off
constexpr std::array<uint8_t, edid_block_size> default_block{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    // Maker "XXX", product, serial number, week, year 2012.
    0x63, 0x18, 0x58, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16,
    // Version 1.4, digital, 64 by 40 cm, gamma, features, chromaticity.
    0x01, 0x04, 0x80, 0x40, 0x28, 0x78, 0x2E,
    0xBB, 0x05, 0xA3, 0x56, 0x47, 0x99, 0x24, 0x14, 0x50, 0x54,
    // Established and standard timings.
    0x21, 0x08, 0x00,
    0x81, 0x00, 0x81, 0x40, 0x81, 0x80, 0x95, 0x00, 0xB3, 0x00, 0xA9, 0xC0, 0xA9, 0x40, 0xD1, 0xC0,
    // 2560 by 1440 at 241.5 MHz.
    0x56, 0x5E, 0x00, 0xA0, 0xA0, 0xA0, 0x29, 0x50, 0x30,
    0x20, 0x35, 0x00, 0x80, 0x90, 0x21, 0x00, 0x00, 0x1A,
    // 1920 by 1200 at 154 MHz.
    0x28, 0x3C, 0x80, 0xA0, 0x70, 0xB0, 0x23, 0x40, 0x30,
    0x20, 0x36, 0x00, 0x07, 0x44, 0x21, 0x00, 0x00, 0x1A,
    // Range limits: 49 to 86 Hz, 29 to 113 kHz, 280 MHz.
    0x00, 0x00, 0x00, 0xFD, 0x00, 0x31, 0x56, 0x1D, 0x71,
    0x1C, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    // The monitor's name.
    0x00, 0x00, 0x00, 0xFC, 0x00, 'Z', 'U', 'V', 'O', ' ', 'D', 'E', 'F', 'A', 'U', 'L', 'T', '\n',
    // No extension; the checksum is computed.
    0x00, 0x00};
// clang-format on

}  // namespace

bool has_edid_header(edid_view edid) {
  return std::ranges::equal(edid.first<edid_header.size()>(), edid_header);
}

eZUVO_ERR zuvo_dmt_calc_dmt_from_edid(sZUVO_DMT_TIMING& timing, edid_view edid) {
  const descriptor native = read_descriptor(edid, 0);
  if (native.horizontal.addressable == 0 || native.vertical.addressable == 0 ||
      native.clock_hz == 0) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  timing = {
      .pixel_clock_hz = native.clock_hz,
      .horizontal_frequency_hz = divide_to_nearest(native.clock_hz, native.horizontal.total()),
      .refresh_hz = divide_to_nearest(native.clock_hz, native.pixels_per_frame()),
      .vertical_sync_positive = (native.flags & vertical_sync_positive) != 0,
      .horizontal_sync_positive = (native.flags & horizontal_sync_positive) != 0,
      .horizontal = to_dmt(native.horizontal),
      .vertical = to_dmt(native.vertical)};
  return ZUVO_SUCCESS;
}

void zuvo_dmt_build_edid_dtd(const sZUVO_DMT_TIMING& timing, edid_span edid) {
  constexpr std::array<uint8_t, 3> image_size_520_by_320_mm{0x08, 0x40, 0x21};
  const dmt_axis& h = timing.horizontal;
  const dmt_axis& v = timing.vertical;
  const int h_offset = h.sync_start - h.blank_start;
  const int v_offset = v.sync_start - v.blank_start;

  byte_writer out{edid.subspan(descriptors_at, descriptor_size)};
  const auto put = [&](int value) { out.u8(static_cast<uint8_t>(value)); };
  out.u16_le(static_cast<uint16_t>(timing.pixel_clock_hz / clock_unit_hz));
  for (const dmt_axis& axis : {h, v}) {
    put(axis.addressable);
    put(axis.blank_time);
    put((axis.addressable >> 4 & 0xF0) | (axis.blank_time >> 8 & 0x0F));
  }
  put(h_offset);
  put(h.sync_time);
  put((v_offset & 0x0F) << 4 | (v.sync_time & 0x0F));
  put((h_offset >> 2 & 0xC0) | (h.sync_time >> 4 & 0x30) | (v_offset >> 2 & 0x0C) |
      (v.sync_time >> 4 & 0x03));
  out.bytes(image_size_520_by_320_mm);
  put(h.trailing_border);
  put(v.leading_border);
  put(digital_separate_sync | (timing.vertical_sync_positive ? vertical_sync_positive : 0) |
      (timing.horizontal_sync_positive ? horizontal_sync_positive : 0));
  correct_checksum(edid);
}

std::vector<display_resolution> edid_resolutions(edid_view edid) {
  std::vector<display_resolution> list;
  list_established(edid, list);
  list_standard(edid, list);
  for (const size_t index : {1, 2, 3}) {
    // Without a clock it is some other kind of descriptor.
    const descriptor timing = read_descriptor(edid, index);
    if (timing.clock_hz != 0) list_descriptor(timing, list);
  }
  list_descriptor(read_descriptor(edid, 0), list);
  return list;
}

bool force_digital_input(edid_span edid) {
  if (edid[video_input_at] & digital_input) return false;
  edid[video_input_at] = digital_input;
  correct_checksum(edid);
  return true;
}

edid_slot default_edid(uint8_t display) {
  edid_slot slot{};
  std::ranges::copy(default_block, slot.begin());
  slot[product_code_at] = display;
  correct_checksum(base_block(slot));
  return slot;
}

}  // namespace zarko
