// Slices written by hand, in plain bits, for what the recorded streams do not reach.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/format/packet_format.h"
#include "decoder/format/slice_header.h"
#include "testbed/replay/decoder_rig.h"
#include "testbed/session/support.h"

namespace zarko::test {

using testbed::decoder_rig;

// The recorded streams, in order.
std::vector<std::filesystem::path> stream_files();

// Bit strings are text, in which only 0 and 1 count.
std::string bits(uint32_t value, int count);
std::string repeated(std::string_view text, int count);
bytes pack_bits(std::string_view text);

// What a picture block with no bit-planes looks like.
inline constexpr uint32_t grey = 0x807F80;

// One display, plain bits on every stream, and both caches.
testbed::enable_step plain_setup(uint16_t width, uint16_t height, uint32_t rotation = 0);

// The frame hash of a display whose strips hold these versions.
uint32_t frame_hash(std::initializer_list<uint8_t> ids);

struct handmade_slice {
  uint8_t slice_id = 0;
  uint8_t display = 0;
  uint8_t fsp = 0;
  uint8_t id = 1;
  int width = 64;
  int height = 64;
  std::optional<uint32_t> hash;  // makes it the last of its frame
  std::optional<uint8_t> builds_on;
  uint16_t flags = 0;
  uint16_t temporal_id = 0;
  uint8_t col_mask_byte = 0xFF;
  int lossless_quality_step = 0;

  // Upwards from the temporal cache, under this key and no second one.
  std::optional<uint16_t> temporal_key;
  int8_t mv_vert = 0;

  bytes preamble;
  std::array<std::string, 8> streams;  // stream 0 without the header
  bytes trailer;                       // after the chunks

  // Each codes the next quadrant; give the quadrants in coding order.
  handmade_slice& quadrant(int col8, int row8, std::string_view block_flags);
  handmade_slice& text(int col8, int row8, uint32_t colour);
  handmade_slice& picture(int col8, int row8) { return quadrant(col8, row8, "1 0 0 0 1 0 1"); }
  handmade_slice& moved(int col8, int row8) { return quadrant(col8, row8, "1 1 0 0 0 0"); }

  // Every quadrant, as text.
  handmade_slice& fill(uint32_t colour);

  operator testbed::coded_slice() const;
};

// The palette code of a colour that is spelt out.
std::string new_colour(uint32_t colour);

sZUVO_IMG_DECODER_SLICE_RESULT decode(decoder_rig& rig, const testbed::coded_slice& slice);

}  // namespace zarko::test
