// Decoding the pixel masks.

#include "decoder/entropy/top_masks.h"

namespace zarko {
namespace {

// Decodes a quadrant's masks pixel by pixel, taking each context from pixels of the same kind of
// mask that are already known. Those are kept in a history word for each strip row, which every
// decoded or filled row is written back to, so that the quadrants to the right and below can use
// it. History words hold the leftmost pixel highest, while the masks handed out hold it lowest.
// After each macroblock column the history must be shifted, and after a gap in the coded columns
// cleared.
constexpr uint32_t whole_row = 0xFF;

// How far up a history word the quadrant's eight pixels lie.
int history_shift(int quadrant) { return quadrant_size - quadrant_x(quadrant); }

// Decodes eight pixels of a row, and gives them leftmost highest. context(left, n) picks the
// context of the pixel that has n more to its right.
template <typename Decoder, typename Context>
uint32_t decode_row(Decoder& decoder, sZUVO_IMG_DECODER_ARITH_CTX* contexts, uint32_t left,
                    Context context) {
  // The pixels known so far sit in the low bits of left, nearest lowest, and each new one enters
  // at the bottom. Older ones drop off the top harmlessly.
  for (int to_come = quadrant_size - 1; to_come >= 0; --to_come) {
    left = 2 * left + decoder.decode_decision(contexts[context(left, to_come)]);
  }
  return left & whole_row;
}

}  // namespace

cSW_CLIENT_TOP_MASKS::cSW_CLIENT_TOP_MASKS(const coding_parameters& config,
                                           const sZUVO_IMG_DECODER_SLICE& slice,
                                           slice_streams& streams)
    : config_(config),
      slice_(slice),
      text_object_arith_(streams.forward[stream_text_object_masks]),
      combined_arith_(streams.forward[stream_combined_masks]) {}

void cSW_CLIENT_TOP_MASKS::reset() {
  text_object_arith_.reset();
  combined_arith_.reset();
  // Contexts may be carried over from the slice before, but the history is cleared regardless.
  if (!config_.text_object_mask_keep_ctx) {
    for (const mask_kind kind : {object_mask, text_mask}) {
      contexts_[kind].fill(
          {config_.text_object_mask_init_state, config_.text_object_mask_init_mps});
    }
  }
  if (!config_.combined_mask_keep_ctx) {
    contexts_[combined_mask].fill(
        {config_.combined_mask_init_state, config_.combined_mask_init_mps});
  }
  reset_history();
}

void cSW_CLIENT_TOP_MASKS::shift_history() {
  for (mask_history& history : history_) {
    // This column moves to the upper half and zeros enter below, so a quadrant that decodes no
    // mask of a kind counts as blank for its neighbours.
    for (uint32_t& row : history) row <<= mb_size;
  }
}

void cSW_CLIENT_TOP_MASKS::finish_segment() {
  text_object_arith_.finish();
  combined_arith_.finish();
}

void cSW_CLIENT_TOP_MASKS::decode(const sZUVO_IMG_DECODER_BLOCK& block, quadrant_masks& masks) {
  const block_flags flags = block.flags;
  // The order of the claims matters: a later kind takes its pixels away from the earlier ones.
  if (flags[has_text] && slice_.mask_mode < 2) {
    masks.claim(&quadrant_masks::text, decode_binary_mask(text_mask, slice_.text_mask_ctx, block));
  }
  if (flags[has_object] && slice_.mask_mode > 0) {
    masks.claim(&quadrant_masks::object, decode_combined_mask(block));
  } else if (flags[has_object] && !flags[has_text]) {
    masks.claim(&quadrant_masks::object,
                decode_binary_mask(object_mask, slice_.object_mask_ctx, block));
  }
  // Picture shares its history with an object mask decoded in combined form. If a quadrant has
  // both, the picture rows replace the object rows there.
  if (flags[has_picture]) {
    masks.claim(&quadrant_masks::picture,
                flags[picture_full] ? fill_picture(block) : decode_combined_mask(block));
  }
}

quadrant_bits cSW_CLIENT_TOP_MASKS::fill_picture(const sZUVO_IMG_DECODER_BLOCK& block) {
  uint32_t* const rows = &history_[combined_mask][rows_above + block.strip_row()];
  const uint32_t filled = whole_row << history_shift(block.quadrant);
  // Nothing is read for a full picture, but its pixels must still enter the history, or later
  // contexts would see a hole.
  for (int y = 0; y < quadrant_size; ++y) rows[y] |= filled;
  return whole_quadrant;
}

template <int Model>
[[gnu::flatten]] quadrant_bits cSW_CLIENT_TOP_MASKS::decode_with_model(
    mask_kind kind, const sZUVO_IMG_DECODER_BLOCK& block) {
  const int shift = history_shift(block.quadrant);
  const int first_row = block.strip_row();
  sZUVO_IMG_DECODER_ARITH_CTX* const contexts = contexts_[kind].data();

  // Generic over the decoder, so that the same loop serves arithmetic decisions and plain bits.
  const auto decode_rows = [&](auto& decoder) {
    uint32_t* row = &history_[kind][rows_above + first_row];
    uint64_t mirrored = 0;
    for (int y = 0; y < quadrant_size; ++y, ++row) {
      // Once shifted, the quadrant's rightmost pixel is bit 0. On the strip's top rows, row[-1]
      // and row[-2] reach the zero rows kept above it.
      const uint32_t above = row[-1] >> shift;
      const uint32_t two_above = row[-2] >> shift;
      const auto in_first_row = [](uint32_t left, int) { return context_1d(Model, left); };
      const auto in_later_row = [&](uint32_t left, int to_come) {
        return context_2d(Model, left, above >> to_come, two_above >> to_come);
      };
      // The pixels to the left of the quadrant, nearest in bit 0. The left quadrant is shifted by
      // 8 + 8 and sees only the previous macroblock; the right one by 0 + 8, and also sees the
      // left quadrant.
      const uint32_t before = *row >> shift >> quadrant_size;
      // Only the strip's top row uses the one-dimensional context; the second row already uses the
      // other, with zeros for two_above.
      const uint32_t pixels = first_row + y == 0
                                  ? decode_row(decoder, contexts, before, in_first_row)
                                  : decode_row(decoder, contexts, before, in_later_row);
      *row = (*row & ~(whole_row << shift)) | pixels << shift;
      mirrored |= uint64_t{pixels} << quadrant_size * y;
    }
    // Turns each row from leftmost highest to leftmost lowest: 0x80 becomes 0x01. The rows stay in
    // place, the top one in the lowest byte.
    return reverse_bits_of_each_byte(mirrored);
  };
  const bool combined = kind == combined_mask;
  return with_decoder(
      combined ? combined_arith_ : text_object_arith_,
      combined ? config_.combined_mask_plain_bits : config_.text_object_mask_plain_bits,
      decode_rows);
}

quadrant_bits cSW_CLIENT_TOP_MASKS::decode_binary_mask(mask_kind kind, int model,
                                                       const sZUVO_IMG_DECODER_BLOCK& block) {
  switch (model) {
    case 0: return decode_with_model<0>(kind, block);
    case 1: return decode_with_model<1>(kind, block);
    case 2: return decode_with_model<2>(kind, block);
    // Any model other than 0 to 2 is decoded as 3.
    default: return decode_with_model<3>(kind, block);
  }
}

quadrant_bits cSW_CLIENT_TOP_MASKS::decode_combined_mask(const sZUVO_IMG_DECODER_BLOCK& block) {
  return decode_binary_mask(combined_mask, slice_.mask_ctx_template, block);
}

}  // namespace zarko
