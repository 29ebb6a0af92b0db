#include "tests/fuzz/slice_input.h"

#include <algorithm>

#include "runtime/bytes.h"

namespace zarko::fuzz {

std::vector<slice_setting> slice_settings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  std::ranges::sort(files);

  std::vector<slice_setting> settings;
  for (const auto& file : files) {
    slice_setting setting{};
    for (const testbed::stream_step& step : testbed::read_stream(file).steps) {
      if (const auto* config = std::get_if<testbed::config_step>(&step.action)) {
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

std::optional<slice_input> parse_slice_input(byte_view input, size_t setting_count) {
  byte_reader in{input};
  slice_input slice{in.u8(), {}};
  if (in.overran() || setting_count == 0) return std::nullopt;
  slice.setting %= setting_count;
  while (in.left() > 0) {
    const uint16_t length = in.u16_be();
    const uint64_t tag = in.u64_be();
    const byte_view payload = in.bytes(length);
    if (in.overran()) break;
    slice.packets.push_back({tag, {payload.begin(), payload.end()}});
  }
  if (slice.packets.empty()) return std::nullopt;
  return slice;
}

std::vector<uint8_t> write_slice_input(size_t setting, const testbed::coded_slice& packets) {
  std::vector<uint8_t> out{static_cast<uint8_t>(setting)};
  for (const testbed::image_packet& packet : packets) {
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
