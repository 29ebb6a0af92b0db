// Slice streams: recorded image packets, with the statuses and pictures that they must give.
// tests/data/slice-streams/README.md describes the text form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

#include "decoder/records.h"

namespace zarko::testbed {

struct image_packet {
  uint64_t tag = 0;
  std::vector<uint8_t> payload;
};

using coded_slice = std::vector<image_packet>;

struct enable_step {
  coding_parameters parameters;
  sZUVO_IMG_DECODER_LAYOUT layout;
  uint8_t subsession_id = 0;
};

// A change of parameters between two enables.
struct config_step {
  coding_parameters parameters;
};

struct slice_step {
  coded_slice packets;
  uint32_t status = ZUVO_IMG_DECODER_STATUS_OK;
};

struct picture_step {
  std::filesystem::path file;
};

struct stream_step {
  int line = 0;
  std::variant<enable_step, config_step, slice_step, picture_step> action;
};

struct slice_stream_file {
  bool needs_one_thread = false;  // it keeps contexts from slice to slice
  std::vector<stream_step> steps;
};

struct stream_syntax_error : std::runtime_error {
  using runtime_error::runtime_error;
};

// Pictures are looked for in the folder. Both throw a stream_syntax_error that names the line.
slice_stream_file parse_stream(std::string_view text, const std::filesystem::path& folder);
slice_stream_file read_stream(const std::filesystem::path& file);

// The same bytes under the same tag, in packets of 1 to `longest` bytes as the seed decides.
coded_slice cut_elsewhere(const coded_slice& slice, size_t longest, uint32_t seed);

}  // namespace zarko::testbed
