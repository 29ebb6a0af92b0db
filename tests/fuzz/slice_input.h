// The form of the slice fuzzer's inputs, which the seed writer writes too.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/bytes.h"
#include "testbed/replay/stream.h"

namespace zarko::fuzz {

// How a recorded stream enables the decoder before its first slice.
struct slice_setting {
  coding_parameters parameters;
  testbed::enable_step enable;
};

// One for each stream in the folder, in the order of their names.
std::vector<slice_setting> slice_settings(const std::filesystem::path& folder);

// The setting byte's low seven bits pick the setting. With its top bit set, a parameter block
// follows, as a server's CFG carries it: four little-endian words and the band shifts. It stands
// in for the first group of the setting's parameters.
struct slice_input {
  size_t setting;
  std::optional<parameter_block> parameters;
  testbed::coded_slice packets;
};

// None for an input without a setting byte or a whole packet.
std::optional<slice_input> parse_slice_input(byte_view input, size_t setting_count);
std::vector<uint8_t> write_slice_input(const slice_input& input);

}  // namespace zarko::fuzz
