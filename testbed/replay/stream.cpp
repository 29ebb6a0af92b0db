// Parsing .stream files.

#include "testbed/replay/stream.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "runtime/desc.h"

namespace zarko::testbed {
namespace {

using config_field = std::variant<uint32_t coding_parameters::*, bool coding_parameters::*>;

#define FIELD(name) \
  { #name, &coding_parameters::name }
const std::map<std::string_view, config_field> config_fields{
    FIELD(colour_scale_r),
    FIELD(colour_scale_b),
    FIELD(param_0_16),
    FIELD(param_0_24),
    FIELD(rounding),
    FIELD(plane_cap_y),
    FIELD(ll_plane_cap_y),
    FIELD(plane_cap_c),
    FIELD(ll_plane_cap_c),
    FIELD(ll_extra_planes_y),
    FIELD(ll_extra_planes_c),
    FIELD(rice_parameter),
    FIELD(combined_mask_keep_ctx),
    FIELD(text_object_mask_keep_ctx),
    FIELD(background_keep_ctx),
    FIELD(block_info_keep_ctx),
    FIELD(param_2_8),
    FIELD(combined_mask_init_state),
    FIELD(combined_mask_init_mps),
    FIELD(combined_mask_plain_bits),
    FIELD(text_object_mask_init_state),
    FIELD(text_object_mask_init_mps),
    FIELD(text_object_mask_plain_bits),
    FIELD(background_init_state),
    FIELD(background_init_mps),
    FIELD(background_plain_bits),
    FIELD(block_info_init_state),
    FIELD(block_info_init_mps),
    FIELD(block_info_plain_bits),
    FIELD(generation_flag),
    FIELD(peer_generation),
    FIELD(video_protocol),
    FIELD(header_mode),
    FIELD(vertical_wide_motion),
    FIELD(horizontal_wide_motion),
    FIELD(new_colour_coding),
    FIELD(colour_option_1),
    FIELD(colour_raster_scan),
    FIELD(colour_prefilter),
    FIELD(colour_uncompressed),
    FIELD(tile_cache_enabled),
    FIELD(tile_pairs_enabled),
    FIELD(temporal_cache_enabled),
    FIELD(show_cache_hits),
    FIELD(invert_lossy),
};
#undef FIELD

// The caches keep the sizes that they were made with, so setting these changes nothing.
constexpr std::array<std::string_view, 3> cache_size_fields{"tile_cache_tiles", "temporal_refs",
                                                            "temporal_cache_mb"};

template <typename T>
T number(std::string_view digits, int base = 10) {
  T value{};
  const char* const last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value, base);
  if (error != std::errc{} || end != last) {
    throw stream_syntax_error{"\"" + std::string{digits} + "\" is not a number that fits here"};
  }
  return value;
}

std::vector<uint8_t> hex_bytes(std::string_view digits) {
  if (digits.size() % 2 != 0) throw stream_syntax_error{"an odd number of hex digits"};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(number<uint8_t>(digits.substr(i, 2), 16));
  }
  return bytes;
}

class stream_parser {
 public:
  explicit stream_parser(std::filesystem::path folder) : folder_(std::move(folder)) {}

  slice_stream_file parse(std::string_view text) {
    std::istringstream lines{std::string{text}};
    for (std::string line; std::getline(lines, line);) {
      ++line_;
      words_ = std::istringstream{line.substr(0, line.find('#'))};
      try {
        parse_line();
      } catch (const stream_syntax_error& error) {
        throw stream_syntax_error{"line " + std::to_string(line_) + ": " + error.what()};
      }
    }
    if (!packets_.empty()) throw stream_syntax_error{"the last packets belong to no slice"};
    return std::move(stream_);
  }

 private:
  // Empty at the end of the line.
  std::string word() {
    std::string next;
    words_ >> next;
    return next;
  }

  void parse_line() {
    const std::string keyword = word();
    if (keyword == "threads") {
      stream_.needs_one_thread = number<uint32_t>(word()) == 1;
    } else if (keyword == "config") {
      for (std::string setting; !(setting = word()).empty();) parse_setting(setting);
      stream_.steps.push_back({line_, config_step{parameters_}});
    } else if (keyword == "display") {
      parse_display();
    } else if (keyword == "enable") {
      stream_.steps.push_back({line_, enable_step{parameters_, layout_, number<uint8_t>(word())}});
    } else if (keyword == "packet") {
      parse_packet();
    } else if (keyword == "slice") {
      if (packets_.empty()) throw stream_syntax_error{"a slice without packets"};
      stream_.steps.push_back(
          {line_, slice_step{std::exchange(packets_, {}), number<uint32_t>(word())}});
    } else if (keyword == "picture") {
      stream_.steps.push_back({line_, picture_step{folder_ / word()}});
    } else if (!keyword.empty()) {
      throw stream_syntax_error{"unknown keyword \"" + keyword + "\""};
    }
    if (!word().empty()) throw stream_syntax_error{"too many words"};
  }

  void parse_setting(std::string_view setting) {
    const std::string_view name = setting.substr(0, setting.find('='));
    const std::string_view value = setting.substr(std::min(name.size() + 1, setting.size()));
    if (name == "band_shift_table") {
      const std::vector<uint8_t> shifts = hex_bytes(value);
      if (shifts.size() != band_shifts{}.size()) throw stream_syntax_error{"not 26 band shifts"};
      std::ranges::copy(shifts, parameters_.band_shift_table.begin());
    } else if (const auto field = config_fields.find(name); field != config_fields.end()) {
      std::visit([&](auto member) { parameters_.*member = number<uint32_t>(value); },
                 field->second);
    } else if (std::ranges::count(cache_size_fields, name) == 0) {
      throw stream_syntax_error{"unknown field \"" + std::string{name} + "\""};
    }
  }

  void parse_display() {
    const auto index = number<uint32_t>(word());
    if (index >= layout_.displays.size()) throw stream_syntax_error{"no such display"};
    sZUVO_IMG_DECODER_LAYOUT::display& display = layout_.displays[index];
    display.enabled = true;
    display.x = number<int32_t>(word());
    display.y = number<int32_t>(word());
    display.width = number<uint16_t>(word());
    display.height = number<uint16_t>(word());
    display.rotation = number<uint32_t>(word());
  }

  void parse_packet() {
    const uint64_t high = number<uint32_t>(word(), 16);
    const uint64_t low = number<uint32_t>(word(), 16);
    packets_.push_back({high << 32 | low, hex_bytes(word())});
    if (packets_.back().payload.size() > desc_large_size) {
      throw stream_syntax_error{"the packet is longer than a buffer"};
    }
  }

  const std::filesystem::path folder_;
  int line_ = 0;
  std::istringstream words_;

  coding_parameters parameters_;
  sZUVO_IMG_DECODER_LAYOUT layout_;
  coded_slice packets_;
  slice_stream_file stream_;
};

}  // namespace

slice_stream_file parse_stream(std::string_view text, const std::filesystem::path& folder) {
  return stream_parser{folder}.parse(text);
}

slice_stream_file read_stream(const std::filesystem::path& file) {
  std::ifstream in{file};
  std::ostringstream text;
  if (!(text << in.rdbuf())) throw stream_syntax_error{"the file cannot be read"};
  return parse_stream(text.str(), file.parent_path());
}

coded_slice cut_elsewhere(const coded_slice& slice, size_t longest, uint32_t seed) {
  std::vector<uint8_t> bytes;
  for (const image_packet& packet : slice) {
    bytes.insert(bytes.end(), packet.payload.begin(), packet.payload.end());
  }
  if (bytes.empty()) return slice;

  std::minstd_rand random{seed};
  coded_slice packets;
  for (auto from = bytes.begin(); from != bytes.end();) {
    const auto to = from + std::min<size_t>(1 + random() % longest, bytes.end() - from);
    packets.push_back({slice.back().tag, {std::exchange(from, to), to}});
  }
  return packets;
}

}  // namespace zarko::testbed
