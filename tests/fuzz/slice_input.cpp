/*
 * Reads the recorded streams into the settings that an input's first byte chooses from, and
 * converts a slice input from bytes to its parsed form and back. Reader and writer have to agree
 * on one layout: setting byte, optional parameter block, then length, tag and payload for each
 * packet. A setting is known by its index alone, so the order of the streams is part of an input's
 * meaning.
 */
#include "tests/fuzz/slice_input.h"

#include <algorithm>

#include "runtime/bytes.h"
#include "runtime/desc.h"

namespace zarko::fuzz {

std::vector<slice_setting> slice_settings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  // Directory iteration has no set order; unsorted, the same setting byte could pick another
  // stream on another run.
  std::ranges::sort(files);

  std::vector<slice_setting> settings;
  for (const auto& file : files) {
    slice_setting setting{};
    for (const testbed::stream_step& step : testbed::read_stream(file).steps) {
      if (const auto* config = std::get_if<testbed::config_step>(&step.action)) {
        // Each config step before the first enable replaces the one before it, so the enable is
        // paired with the latest parameters.
        setting.parameters = config->parameters;
      } else if (const auto* enable = std::get_if<testbed::enable_step>(&step.action)) {
        setting.enable = *enable;
        settings.push_back(setting);
        break;
      }
    }
  }
  return settings;
}

namespace {

constexpr uint8_t has_parameters = 0x80;

}  // namespace

std::optional<slice_input> parse_slice_input(byte_view input, size_t setting_count) {
  byte_reader in{input};
  const uint8_t setting = in.u8();
  if (in.overran() || setting_count == 0) return std::nullopt;
  // With three settings, 0x85 gives 5 % 3 = 2, and its top bit announces a parameter block. The
  // zero check above keeps the divisor valid.
  slice_input slice{(setting & ~has_parameters) % setting_count, {}, {}};
  if (setting & has_parameters) {
    parameter_block& block = slice.parameters.emplace();
    for (uint32_t& word : block.words) word = in.u32_le();
    in.copy_to(block.band_shift_table);
  }
  while (in.left() > 0) {
    const uint16_t length = in.u16_be();
    const uint64_t tag = in.u64_be();
    const byte_view payload = in.bytes(length);
    // A packet cut short ends the list, but the whole ones before it still count.
    if (in.overran()) break;
    // The transport hands over each packet in one large descriptor.
    if (payload.size() > desc_large_size) continue;
    slice.packets.push_back({tag, {payload.begin(), payload.end()}});
  }
  if (slice.packets.empty()) return std::nullopt;
  return slice;
}

std::vector<uint8_t> write_slice_input(const slice_input& input) {
  std::vector<uint8_t> out{static_cast<uint8_t>(input.setting)};
  if (input.parameters) {
    out[0] |= has_parameters;
    for (const uint32_t word : input.parameters->words) {
      for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
    out.insert(out.end(), input.parameters->band_shift_table.begin(),
               input.parameters->band_shift_table.end());
  }
  for (const testbed::image_packet& packet : input.packets) {
    // The length field has 16 bits, so the payload is cut to the same 65,535 bytes; otherwise the
    // reader would take its tail for the next packet.
    const size_t length = std::min<size_t>(packet.payload.size(), UINT16_MAX);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(packet.tag >> shift));
    out.insert(out.end(), packet.payload.begin(), packet.payload.begin() + length);
  }
  return out;
}

}  // namespace zarko::fuzz
