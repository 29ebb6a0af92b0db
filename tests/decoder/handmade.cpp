/*
 * Turns slices described as fields and text digits into packets a decoder can take. The builder
 * methods append digits to the slice's per-stream strings, so the order of calls is the order of
 * the bits. Nothing is packed until the slice is converted to a coded_slice: then the header goes
 * in front of stream 0, the streams are cut into chunks between preamble and trailer, and the tag
 * is worked out from the fields. decode() pushes the result through a rig.
 */
#include "tests/decoder/handmade.h"

#include <algorithm>

namespace zarko::test {
namespace {

std::string only_bits(std::string_view text) {
  std::string digits;
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c != ' '; });
  return digits;
}

std::string little_endian(uint32_t value, int size) {
  std::string text;
  for (int i = 0; i < size; ++i) text += bits(value >> 8 * i, 8);
  return text;
}

std::string header_of(const handmade_slice& slice) {
  const bool temporal = slice.temporal_key.has_value();
  const std::string both_valid = temporal ? "11" : "00";
  // The extension length 10 is the sum of the three little-endian fields that follow: 2 + 4 + 4
  // bytes.
  std::string text = bits(slice.id, 8) + "00 0" + bits(temporal, 1) + bits(10, 4) +
                     bits(slice.builds_on.has_value(), 1) + both_valid + bits(slice.width, 13) +
                     both_valid + "00 00 00" + bits(slice.height, 8);
  text += little_endian(slice.flags | slice_flag_hash, 2) +
          little_endian(slice.hash.value_or(0), 4) + little_endian(slice.temporal_id, 4);
  if (temporal) text += bits(no_temporal_id, 16);
  if (slice.builds_on) text += bits(*slice.builds_on, 8);
  // mv_vert is sign-extended and cut to 8 digits, so -1 goes out as 11111111.
  if (temporal) text += bits(*slice.temporal_key, 16) + bits(0, 8) + bits(slice.mv_vert, 8);
  text += bits(0, 32) + bits(slice.lossless_quality_step, 5);
  // One mask byte for each 256 pixels begun, from 1 to 16: width 257 gives 2, and 8191 stops at
  // 16.
  return text +
         repeated(bits(slice.col_mask_byte, 8), std::clamp((slice.width + 255) / 256, 1, 16));
}

void append_chunks(bytes& out, int stream, std::string_view digits) {
  // Stream separation marks a slice too long when a stream 0 chunk has more than 1024 bits. 2500
  // digits become chunks of 1024, 1024 and 452; an empty stream gives none.
  constexpr size_t longest = 1024;
  for (size_t at = 0; at < digits.size(); at += longest) {
    const std::string_view part = digits.substr(at, longest);
    const bytes chunk = pack_bits(bits(stream, 3) + bits(part.size(), 13) + std::string{part});
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
}

}  // namespace

std::vector<std::filesystem::path> stream_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator{source_path("tests/data/slice-streams")}) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  // Directory order is unspecified, and the damage tests number their seeds by position in this
  // list.
  std::ranges::sort(files);
  return files;
}

std::string bits(uint32_t value, int count) {
  std::string text;
  while (count-- > 0) text += value >> count & 1 ? '1' : '0';
  return text;
}

std::string repeated(std::string_view text, int count) {
  std::string all;
  while (count-- > 0) all += text;
  return all;
}

bytes pack_bits(std::string_view text) {
  const std::string digits = only_bits(text);
  bytes packed((digits.size() + 7) / 8);
  // The first digit lands in the top bit, and the last byte is filled up with zeros: "101" gives
  // 0xA0.
  for (size_t i = 0; i < digits.size(); ++i) packed[i / 8] |= (digits[i] == '1') << (7 - i % 8);
  return packed;
}

testbed::enable_step plain_setup(uint16_t width, uint16_t height, uint32_t rotation) {
  testbed::enable_step step;
  coding_parameters& p = step.parameters;
  p.colour_scale_r = p.colour_scale_b = 64;
  p.block_info_plain_bits = p.background_plain_bits = true;
  p.text_object_mask_plain_bits = p.combined_mask_plain_bits = true;
  // header_of() writes column mask bytes and motion bytes, which the parser expects under these
  // generation and header_mode values.
  p.generation_flag = true;
  p.peer_generation = 2;
  p.video_protocol = p.header_mode = 3;
  p.new_colour_coding = p.colour_uncompressed = true;
  p.tile_cache_enabled = p.tile_pairs_enabled = p.temporal_cache_enabled = true;
  step.layout.displays[0] = {
      .enabled = true, .width = width, .height = height, .rotation = rotation};
  return step;
}

uint32_t frame_hash(std::initializer_list<uint8_t> ids) {
  uint32_t hash = frame_hash_basis;
  for (const uint8_t id : ids) hash = fnv_step(hash, id);
  return hash;
}

std::string new_colour(uint32_t colour) {
  // Lowest byte first: 0x123456 is spelt 0x56, 0x34, 0x12.
  return "011 0" + bits(colour, 8) + "0" + bits(colour >> 8, 8) + "0" + bits(colour >> 16, 8);
}

handmade_slice& handmade_slice::quadrant(int col8, int row8, std::string_view block_flags) {
  streams[stream_header] += repeated(bits(row8, 3) + bits(col8, 9), 2);
  streams[stream_block_flags] += block_flags;
  return *this;
}

handmade_slice& handmade_slice::text(int col8, int row8, uint32_t colour) {
  streams[stream_text_object_masks] += repeated("1", 64);
  streams[stream_colours] += new_colour(colour);
  return quadrant(col8, row8, "1 0 0 1 0 0 1");
}

handmade_slice& handmade_slice::fill(uint32_t colour) {
  for (int mb_x = 0; mb_x < units_in(width, 16); ++mb_x) {
    for (int mb_y = 0; mb_y < units_in(height, 16); ++mb_y) {
      // Left to right, then down: (0,0), (1,0), (0,1), (1,1) within each 16 by 16 block.
      for (int q = 0; q < 4; ++q) text(2 * mb_x + q % 2, 2 * mb_y + q / 2, colour);
    }
  }
  return *this;
}

handmade_slice::operator testbed::coded_slice() const {
  bytes payload = preamble;
  for (int stream = 0; stream < 8; ++stream) {
    append_chunks(payload, stream,
                  only_bits((stream == 0 ? header_of(*this) : "") + streams[stream]));
  }
  payload.insert(payload.end(), trailer.begin(), trailer.end());

  // Shifted up by 32 below, these become bit 52 for a preamble, bits 40 to 47 for the slice id and
  // bit 38 for the last slice.
  const uint64_t high = !preamble.empty() << 20 | slice_id << 8 | hash.has_value() << 6;
  const uint64_t tag = high << 32 | display << 22 | fsp << 16;
  return testbed::cut_elsewhere({{tag, payload}}, 1400, 1);
}

sZUVO_IMG_DECODER_SLICE_RESULT decode(decoder_rig& rig, const testbed::coded_slice& slice) {
  rig.push(slice);
  return rig.finish().at(0);
}

}  // namespace zarko::test
