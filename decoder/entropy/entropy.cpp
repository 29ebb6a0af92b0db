// The order in which the feature decoders run, and the lossless byte stream that feeds them.

#include "decoder/entropy/entropy.h"

#include "decoder/reconstruct/frame_store.h"

namespace zarko {

// Runs the feature decoders over each quadrant in a fixed order: flags, background, masks, then
// text and object colours. The decoders read from shared streams, so a changed order or a skipped
// read puts whatever follows out of step. Text and object colours have separate palettes but take
// turns on one stream. In a lossless slice, colours come from a buffer that is inflated before the
// first macroblock and used up from the front. Where a segment ends, the arithmetic decoders are
// finished together.
cSW_CLIENT_ENTROPY::cSW_CLIENT_ENTROPY(const coding_parameters& config,
                                       const sZUVO_IMG_DECODER_SLICE& slice, slice_streams& streams)
    : slice_(slice),
      streams_(streams),
      block_info_(config, streams.forward[stream_header], streams.forward[stream_block_flags]),
      background_(std::make_unique<cSW_CLIENT_BACKGROUND>(config, slice, streams)),
      masks_(config, slice, streams),
      text_(streams.forward[stream_colours]),
      object_(streams.forward[stream_colours]),
      residuals_(config, streams.forward[stream_residuals]) {}

void cSW_CLIENT_ENTROPY::reset() {
  block_info_.reset();
  masks_.reset();
  background_->reset();
  object_.reset();
  text_.reset();
  residuals_.reset();
  segment_ends_ = streams_.segment_ends;
  // If no lossless bytes arrive for this slice, the empty view makes the first request for a
  // colour fail instead of repeating old colours.
  colour_bytes_ = {};
  // Positions left from an earlier slice would otherwise be painted by place_lossless_pixels.
  if (slice_.lossless && slice_.raster_scan) buffers_->text_positions = {};
}

void cSW_CLIENT_ENTROPY::reset_neighbours() {
  block_info_.reset_neighbours();
  masks_.reset_history();
}

void cSW_CLIENT_ENTROPY::decode_lossless_stream() {
  const cSW_CLIENT_FIFO& fifo = streams_.forward[stream_colours];
  // The copy below goes into a buffer of fixed size, so the length is checked first.
  if (fifo.bits_available() > 8 * lossless_capacity) fail_slice(decode_error::invalid_value);

  sZUVO_IMG_DECODER_FRAME_STORE& store = *slice_.frame_store;
  // The decompressor and prefilter belong to the frame store and keep their state between slices
  // until this flag restarts them.
  if (slice_.has(slice_flag_reset_lossless)) {
    store.decompressor->reset();
    if (slice_.prefilter_on) store.prefilter.reset();
  }

  // The marker alone would put an open zlib stream out of step, so an empty piece is not inflated.
  const byte_view piece{buffers_->compressed.data(), fifo.copy_bytes(buffers_->compressed.data())};
  if (piece.empty()) return;

  // With the prefilter on, inflation needs a buffer of its own, because expanding writes the final
  // bytes into colours.
  const byte_span inflated = slice_.prefilter_on ? buffers_->prefiltered : buffers_->colours;
  size_t count = store.decompressor->decompress(piece, inflated);
  if (store.decompressor->failed()) fail_slice(decode_error::invalid_value);
  if (slice_.prefilter_on) {
    count = store.prefilter.expand(inflated.first(count), buffers_->colours);
    if (store.prefilter.failed()) fail_slice(decode_error::invalid_value);
  }
  colour_bytes_ = lossless_colours{{buffers_->colours.data(), count}};
}

void cSW_CLIENT_ENTROPY::decode_macroblock(sZUVO_IMG_DECODER_MB_CONTEXT& mb) {
  // What remains of the slice from this macroblock on. In a slice 40 wide, macroblock column 2 has
  // 8 pixels left and is not full.
  const int width = slice_.width - mb_size * mb.mb_x;
  const int height = slice_.rows() - mb_size * mb.mb_y;
  mb.full = width >= mb_size && height >= mb_size;
  mb.masks = {};

  for (int q = 0; q < mb_quadrants; ++q) {
    sZUVO_IMG_DECODER_BLOCK block{mb.mb_x, mb.mb_y, q};
    decode_quadrant(block, mb);
    mb.flags[q] = block.flags;
    // Pixels outside the slice are coded like any others, but the wavelet leaves them out.
    if (!mb.full) {
      // This trims text, object and picture but leaves coded_map as decoded.
      mb.masks[q].keep_only(quadrant_corner(width - quadrant_x(q), height - quadrant_y(q)));
    }
  }

  // True on the last macroblock row: with 20 rows, mb_y 0 has 20 left and mb_y 1 has 4. The
  // histories move on only here, so a column must be decoded down to its bottom before the next
  // begins.
  if (height <= mb_size) {
    block_info_.next_column();
    masks_.shift_history();
  }
}

void cSW_CLIENT_ENTROPY::decode_quadrant(sZUVO_IMG_DECODER_BLOCK& block,
                                         sZUVO_IMG_DECODER_MB_CONTEXT& mb) {
  block_info_.decode(block);
  background_->decode(block, mb, colour_bytes_);
  if (block.flags.is_painted()) {
    masks_.decode(block, mb.masks[block.quadrant]);
    if (block.flags[has_text]) decode_text(block, mb);
    object_.decode(block, mb, slice_.mask_mode);
  }
  // Checked last, since the quadrant's own decisions still belong to the segment.
  if (at_segment_end(block)) finish_segment();
}

void cSW_CLIENT_ENTROPY::decode_text(const sZUVO_IMG_DECODER_BLOCK& block,
                                     sZUVO_IMG_DECODER_MB_CONTEXT& mb) {
  if (!slice_.lossless) {
    text_.decode_palette(block, mb);
  } else if (slice_.raster_scan && !block.flags[text_single_colour]) {
    // No bytes are taken yet: these colours come in raster order across the whole strip, while
    // quadrants come macroblock by macroblock.
    cSW_CLIENT_TEXT::collect_positions(block, mb, buffers_->text_positions);
  } else {
    cSW_CLIENT_TEXT::decode_lossless(block, mb, colour_bytes_);
  }
}

bool cSW_CLIENT_ENTROPY::at_segment_end(const sZUVO_IMG_DECODER_BLOCK& block) const {
  // Only the front entry is compared, so the ends must be in coding order; one that is never met
  // would hold back those behind it.
  return !segment_ends_.empty() &&
         segment_ends_.front() == block_order(block.mb_x, block.mb_y, block.quadrant);
}

void cSW_CLIENT_ENTROPY::finish_segment() {
  segment_ends_ = segment_ends_.subspan(1);
  block_info_.finish_segment();
  background_->finish_segment();
  masks_.finish_segment();
}

void cSW_CLIENT_ENTROPY::place_lossless_pixels() {
  for (int y = 0; y < strip_height; ++y) {
    for (int mb_x = 0; mb_x < slice_.mb_columns(); ++mb_x) {
      // The little-endian load puts the left quadrant's byte low, so bit 0 is the leftmost of
      // sixteen pixels.
      unsigned pixels = load_le<uint16_t>(&buffers_->text_positions[y][2 * mb_x]);
      if (pixels == 0) continue;
      pixel_block& target =
          frame_store_target_block(*slice_.frame_store, slice_.plane_select, mb_x, y / mb_size);
      // Each step clears the lowest set bit, which visits pixels from left to right: 0x0102 gives
      // 1, then 8.
      for (; pixels != 0; pixels &= pixels - 1) {
        // For y = 18 and bit 3 this is pixel 2 * 16 + 3 = 35 of the block in macroblock row 1.
        target[y % mb_size * mb_size + std::countr_zero(pixels)] = colour_bytes_.next();
      }
    }
  }
}

}  // namespace zarko
