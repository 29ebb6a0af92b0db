// The bit layout of the slice header. Fields follow each other without alignment, highest bit
// first.

#include "decoder/stream/slice.h"

namespace zarko {
namespace {

// The header is read from its bit FIFO in one fixed order: the fixed fields, the extension, the
// references, the quality schedule and, if configured, a column mask. Early fields decide how many
// bits the later ones take, so a field read wrongly or left out shifts everything after it.
// Running out of bits throws out of the parser. The last step combines the slice's flags with the
// negotiated configuration.
constexpr int max_extension_bytes = 14;
constexpr uint32_t header_has_mv_hor = 2;
constexpr uint32_t header_has_mv_vert = 1;

// A motion vector's components are two's-complement bytes.
constexpr int signed_byte(uint8_t byte) { return byte < 0x80 ? byte : byte - 0x100; }

void read_fixed_fields(cSW_CLIENT_FIFO& in, slice_header& header) {
  header.f_seq_id = in.read(8);
  header.mask_mode = in.read(2);
  header.full_build = in.read_bit();
  header.mv_present = in.read_bit();
  header.ext_len = in.read(4);
  header.ref_slice0_valid = in.read_bit();
  header.m1_valid = in.read_bit();
  header.m2_valid = in.read_bit();
  header.width = in.read(13);
  header.p2_valid = in.read_bit();
  header.p1_valid = in.read_bit();
  header.text_mask_ctx = in.read(2);
  header.object_mask_ctx = in.read(2);
  header.mask_ctx_template = in.read(2);
  header.height = in.read(8);
}

// The extension is little-endian, and may stop anywhere; a length of 15 means none.
void read_extension(cSW_CLIENT_FIFO& in, slice_header& header) {
  // Bytes that were not sent stay zero, so the fields can be read without regard to the length: 4
  // bytes give the flags and the low half of ext_word0, and the rest is 0.
  std::array<uint8_t, max_extension_bytes> bytes{};
  if (header.ext_len <= max_extension_bytes) {
    for (int i = 0; i < header.ext_len; ++i) bytes[i] = in.read(8);
  }
  byte_reader extension{bytes};
  header.slice_flags = extension.u16_le();
  header.ext_word0 = extension.u32_le();
  header.ext_word1 = extension.u32_le();
  header.ext_word2 = extension.u32_le();
}

void read_references(cSW_CLIENT_FIFO& in, uint32_t header_mode, slice_header& header) {
  const auto byte_if = [&in](bool present) -> uint8_t { return present ? in.read(8) : 0; };
  // The reference bytes come in another order than their valid bits, which have p2 and p1 last. An
  // absent one takes no bits and reads as 0.
  header.p2_ref = byte_if(header.p2_valid);
  header.p1_ref = byte_if(header.p1_valid);
  header.ref_slice0_id = byte_if(header.ref_slice0_valid);
  header.m1_ref = byte_if(header.m1_valid);
  header.m2_ref = byte_if(header.m2_valid);

  // The mode works as two bits: 3 sends both components, 2 only the horizontal one. Without
  // mv_present neither is sent, and both are 0.
  const uint32_t motion_fields = header.mv_present ? header_mode : 0;
  header.mv_hor = signed_byte(byte_if(motion_fields & header_has_mv_hor));
  header.mv_vert = signed_byte(byte_if(motion_fields & header_has_mv_vert));
}

void read_schedule(cSW_CLIENT_FIFO& in, quality_schedule& schedule) {
  schedule.quality_step_high = in.read(4);
  schedule.quality_step_low = in.read(4);
  schedule.quality_threshold = in.read(4);
  schedule.delay_quality_masked = in.read(4);
  schedule.delay_quality = in.read(4);
  schedule.base_quality_masked = in.read(4);
  schedule.base_quality = in.read(4);
  schedule.delay_count = in.read(4);
  schedule.lossless_quality_step = in.read(5);
}

// A byte for each 256 pixels of width, and at least one; its lowest bit is the leftmost pair.
column_mask read_column_mask(cSW_CLIENT_FIFO& in, int width) {
  column_mask mask;
  const int bytes = std::clamp<int>(units_in(width, 8 * tile_size), 1, mask.size() / 8);
  // The first byte fills bits 0 to 7 and the second bits 8 to 15. The clamp above keeps the shifts
  // within the mask.
  for (int i = 0; i < bytes; ++i) mask |= column_mask{in.read(8)} << 8 * i;
  return mask;
}

uint16_t temporal_id_of(const slice_header& header) {
  const std::array words{header.ext_word0, header.ext_word1, header.ext_word2};
  // The index is the number of these flags that are set: none picks ext_word0, either one
  // ext_word1, both ext_word2. The low 16 bits are kept.
  return static_cast<uint16_t>(
      words[header.has(slice_flag_hash) + header.has(slice_flag_wide_motion)]);
}

void apply_configuration(const coding_parameters& config, sZUVO_IMG_DECODER_SLICE& slice) {
  // A flag in the slice counts only if the configuration has the feature on as well.
  slice.lossless = config.new_colour_coding && slice.has(slice_flag_lossless);
  slice.raster_scan = config.new_colour_coding && config.colour_raster_scan;
  slice.prefilter_on = config.new_colour_coding && config.colour_prefilter;
  slice.tile_cache_on = config.tile_cache_enabled;
  slice.tile_store = slice.tile_cache_on && slice.has(slice_flag_tile_store);
  slice.temporal_on = config.temporal_cache_enabled;
  slice.temporal_store = slice.temporal_on && slice.has(slice_flag_temporal_store);
  slice.temporal_id = slice.temporal_store ? temporal_id_of(slice) : no_temporal_id;
}

}  // namespace

void parse_slice_header(cSW_CLIENT_FIFO& fifo, const coding_parameters& config,
                        sZUVO_IMG_DECODER_SLICE& slice) {
  read_fixed_fields(fifo, slice);
  read_extension(fifo, slice);
  read_references(fifo, config.header_mode, slice);
  read_schedule(fifo, slice);
  // The mask must be consumed whenever the configuration says it is present, even if the peer's
  // generation means that it is then ignored. Its length depends on the width read earlier.
  const column_mask coded =
      config.generation_flag ? read_column_mask(fifo, slice.width) : ~column_mask{};

  // A first-generation peer codes every column. Bits past the width would switch columns that
  // nothing decodes over to their stale plane.
  slice.col_mask = make_column_mask(slice.width);
  if (config.peer_generation != 1) slice.col_mask &= coded;
  apply_configuration(config, slice);
}

}  // namespace zarko
