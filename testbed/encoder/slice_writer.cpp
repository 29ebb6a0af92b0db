// Writing a slice's block flags, header and chunks.

#include "testbed/encoder/slice_writer.h"

#include <algorithm>

namespace zarko::testbed {
namespace {

// Collects the block flags of a slice while it is coded, then joins all its streams into one run
// of bytes. put_flags() codes each changed quadrant's flags and notes runs of changed quadrants as
// ranges. finish() ends the flag coder, writes the header and then the ranges to the header
// stream, and cuts every stream into chunks in the order of the ids. The ranges come last because
// they are known only when all quadrants have been visited.
uint32_t block_position(int mb_x, int mb_y, int quadrant) {
  return (2 * mb_y + (quadrant >> 1)) << 9 | (2 * mb_x + (quadrant & 1));
}

// These fields take 48 bits in all. The zeros say that the optional motion vector and other
// references are absent, so no values for them follow.
void put_fixed_fields(bit_writer& out, const slice_header& header, uint32_t extension_bytes) {
  out.put(header.f_seq_id, 8);
  out.put(header.mask_mode, 2);
  out.put(header.full_build, 1);
  out.put(0, 1);  // mv_present
  out.put(extension_bytes, 4);
  out.put(header.ref_slice0_valid, 1);
  out.put(0, 2);  // m1_valid, m2_valid
  out.put(header.width, 13);
  out.put(0, 2);  // p2_valid, p1_valid
  out.put(header.text_mask_ctx, 2);
  out.put(header.object_mask_ctx, 2);
  out.put(header.mask_ctx_template, 2);
  out.put(header.height, 8);
}

// The order of the list is the order on the wire. Eight fields of 4 bits and one of 5 make 37
// bits, so what follows does not start at a byte.
void put_schedule(bit_writer& out, const quality_schedule& s) {
  for (const int field :
       {s.quality_step_high, s.quality_step_low, s.quality_threshold, s.delay_quality_masked,
        s.delay_quality, s.base_quality_masked, s.base_quality, s.delay_count}) {
    out.put(field, 4);
  }
  out.put(s.lossless_quality_step, 5);
}

void put_header(bit_writer& out, const slice_header& header) {
  constexpr uint32_t flags_and_hash_bytes = 6;
  const uint32_t extension_bytes = header.slice_flags != 0 ? flags_and_hash_bytes : 0;
  put_fixed_fields(out, header, extension_bytes);
  // Flags first, then the hash, each from its low byte: flags 0x0005 and hash 0x11223344 give 05
  // 00 44 33 22 11. Without flags neither is written.
  const uint64_t extension = uint64_t{header.ext_word0} << 16 | header.slice_flags;
  for (uint32_t i = 0; i < extension_bytes; ++i) out.put(extension >> 8 * i & 0xFF, 8);
  if (header.ref_slice0_valid) out.put(header.ref_slice0_id, 8);
  put_schedule(out, header);
  for (int i = 0; i < units_in(header.width, 8 * tile_size); ++i) {
    // The mask is cut to eight bits before to_ulong(), which throws if a higher bit is set that
    // does not fit.
    out.put((header.col_mask >> 8 * i & column_mask{0xFF}).to_ulong(), 8);
  }
}

// In whole bytes, so that the next chunk starts at a byte of the stream.
size_t longest_chunk_bits(slice_stream id) {
  if (id == stream_header) return max_header_chunk_bits;
  // 511 or 1023 whole bytes. The larger is the most that a 13-bit length can hold in whole bytes.
  return id < stream_colours ? 0x0FF8 : 0x1FF8;
}

void append_chunks(slice_stream id, bit_writer& stream, std::vector<uint8_t>& out) {
  // Read before take_bytes() empties the stream. An empty stream gives no chunk.
  const size_t total = stream.bits();
  const std::vector<uint8_t> bytes = stream.take_bytes();
  for (size_t done = 0; done < total;) {
    const size_t bits = std::min(total - done, longest_chunk_bits(id));
    // The id has the top three bits and the length the other 13. In a colour stream, 10000 bits
    // become chunks of 8184 and 1816 bits, from bytes 0 and 1023.
    out.push_back(static_cast<uint8_t>(id << 5 | bits >> 8));
    out.push_back(static_cast<uint8_t>(bits));
    out.insert(out.end(), bytes.begin() + done / 8, bytes.begin() + (done + bits + 7) / 8);
    done += bits;
  }
}

}  // namespace

size_t slice_writer::bytes_so_far() const {
  // The ranges are counted apart because they reach the header stream only in finish(). The header
  // and the chunk headers are not counted.
  size_t bits = 2 * block_position_bits * ranges_.size();
  for (const bit_writer& stream : streams_) bits += stream.bits();
  return bits / 8;
}

void slice_writer::put_flags(int mb_x, int mb_y, int quadrant, block_flags flags) {
  if (flags[changed]) {
    // The row of quadrants above nine bits of column: macroblock column 3, row 1, quadrant 2 is
    // row 3, column 6, so 3 * 512 + 6 = 1542.
    const uint32_t position = block_position(mb_x, mb_y, quadrant);
    // A range runs on in visiting order, even into the next column, until an unchanged quadrant
    // ends it.
    if (!in_range_) ranges_.push_back({.first = position});
    ranges_.back().last = position;

    const block_neighbours::selector around = neighbours_.select(mb_y, quadrant);
    const auto put = [&](block_flag flag) {
      flag_coder_.encode(contexts_[around.context(flag)], flags[flag]);
    };
    for (const auto flag : {changed, motion, has_background, has_text, has_picture, has_object}) {
      put(flag);
    }
    // These three are coded only if the flag they qualify is set.
    if (flags[has_background]) put(background_predicted);
    if (flags[has_text]) put(text_single_colour);
    if (flags[has_picture]) put(picture_full);
  }
  in_range_ = flags[changed];
  // Unchanged quadrants are recorded too, since later quadrants choose their contexts by them.
  neighbours_.record(mb_y, quadrant, flags);
}

std::vector<uint8_t> slice_writer::finish(const slice_header& header) {
  flag_coder_.finish();
  bit_writer& first = streams_[stream_header];
  put_header(first, header);
  for (const block_range& range : ranges_) {
    first.put(range.first, block_position_bits);
    first.put(range.last, block_position_bits);
  }

  std::vector<uint8_t> bytes;
  for (size_t id = 0; id < streams_.size(); ++id) {
    append_chunks(static_cast<slice_stream>(id), streams_[id], bytes);
  }
  return bytes;
}

}  // namespace zarko::testbed
