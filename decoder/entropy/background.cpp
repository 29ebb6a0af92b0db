// Decoding background pixels.

#include "decoder/entropy/background.h"

#include <emmintrin.h>

#include <algorithm>
#include <utility>

namespace zarko {
namespace {

// Eight states in a word, the first in its lowest byte.
constexpr uint64_t all_as_left = 0x0101010101010101 * background_as_left;
// Changes only the lowest byte, the first state, to background_as_above. Taking background_as_left
// away leaves zero there, so nothing is borrowed from the other seven.
constexpr uint64_t first_as_above = all_as_left - background_as_left + background_as_above;

constexpr uint32_t whole_row = 0xFF;

}  // namespace

cSW_CLIENT_BACKGROUND::cSW_CLIENT_BACKGROUND(const coding_parameters& config,
                                             const sZUVO_IMG_DECODER_SLICE& slice,
                                             slice_streams& streams)
    : config_(config),
      slice_(slice),
      arith_(streams.forward[stream_background]),
      palette_(streams.forward[stream_colours]) {}

void cSW_CLIENT_BACKGROUND::reset() {
  arith_.reset();
  // With background_keep_ctx, the contexts and the flag that selects among them carry over from
  // the slice that this object decoded before, so slices must then pass through it in order.
  if (!config_.background_keep_ctx) {
    contexts_.fill({config_.background_init_state, config_.background_init_mps});
    previous_flag_ = 0;
  }
  // A slice starts as if surrounded by initial_colour repeated from the left, so a first quadrant
  // with background_predicted is filled with that colour and reads nothing.
  top_state_.fill(background_as_left);
  left_state_.fill(background_as_left);
  corner_state_.fill(background_as_left);
  top_colour_.fill(initial_colour);
  left_colour_.fill(initial_colour);
  palette_.reset_colours();
}

cSW_CLIENT_BACKGROUND::flat_fill cSW_CLIENT_BACKGROUND::classify_edges(const uint8_t* top,
                                                                       const uint8_t* left) const {
  if (load_le<uint64_t>(left) != all_as_left) return flat_fill::none;
  switch (load_le<uint64_t>(top)) {
    case all_as_left: return flat_fill::from_left;
    case first_as_above: return flat_fill::from_above;
    default: return flat_fill::none;
  }
}

cSW_CLIENT_BACKGROUND::flat_fill cSW_CLIENT_BACKGROUND_SSE2::classify_edges(
    const uint8_t* top, const uint8_t* left) const {
  // The top edge goes in the low half and the left edge in the high half, so one comparison tests
  // all sixteen states. The answers must match those of the base class, since the choice of fill
  // is part of the format.
  const __m128i edges = _mm_unpacklo_epi64(_mm_loadu_si64(top), _mm_loadu_si64(left));
  const auto top_is = [edges](uint64_t states) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(edges, _mm_set_epi64x(all_as_left, states))) == 0xFFFF;
  };
  if (top_is(all_as_left)) return flat_fill::from_left;
  return top_is(first_as_above) ? flat_fill::from_above : flat_fill::none;
}

// This is part of the format, not a shortcut: a fill from above leaves other states and colours
// behind than the pixel loop would.
bool cSW_CLIENT_BACKGROUND::predict_flat(const sZUVO_IMG_DECODER_BLOCK& block, uint32_t* colours) {
  const int column = quadrant_x(block.quadrant);
  const int row = block.strip_row();
  switch (classify_edges(&top_state_[column], &left_state_[row])) {
    case flat_fill::none: return false;
    case flat_fill::from_left:
      // Each row repeats its own left colour, so the quadrant below sees the last row's colour
      // above every column. The states and left colours are already right.
      std::fill_n(&top_colour_[column], quadrant_size, left_colour_[row + quadrant_size - 1]);
      break;
    case flat_fill::from_above:
      // Refused before anything is written, so decode_pixels still finds the edges intact.
      if (corner_state_[block.quadrant] != background_as_left) return false;
      std::fill_n(&left_colour_[row], quadrant_size, top_colour_[column]);
      break;
  }
  // Serves both fills, because left_colour_ holds each row's colour by now; the fill from above
  // has just put its single colour there.
  for (int y = 0; y < quadrant_size; ++y) {
    std::fill_n(colours + y * mb_size, quadrant_size, left_colour_[row + y]);
  }
  return true;
}

// The pixels whose code is the predicted one.
template <typename Decoder>
quadrant_bits cSW_CLIENT_BACKGROUND::decode_prediction_flags(Decoder& decoder) {
  quadrant_bits predicted = 0;
  uint32_t flag = previous_flag_;
  for (int pixel = 0; pixel < quadrant_size * quadrant_size; ++pixel) {
    flag = decoder.decode_decision(contexts_[flag]);
    // Each flag enters at bit 63 and later ones push it down, so after exactly 64 the first pixel
    // is at bit 0, and row 1, column 1 is at bit 9.
    predicted = predicted >> 1 | quadrant_bits{flag} << 63;
  }
  // The last flag picks the context for the next quadrant's first one. Plain bits use no contexts,
  // so there is nothing to carry.
  if (!config_.background_plain_bits) previous_flag_ = flag;
  return predicted;
}

// Gives the background pixels. The others are passed over: the next pixel's neighbour is the last
// background pixel in its row or column.
template <typename Decoder>
quadrant_bits cSW_CLIENT_BACKGROUND::decode_pixels(Decoder& decoder,
                                                   const sZUVO_IMG_DECODER_BLOCK& block,
                                                   uint32_t* colours, lossless_colours& bytes) {
  // The 64 flags come before the quadrant's first code in the stream, so they are all read before
  // the pixel loop.
  quadrant_bits predicted =
      block.flags[background_predicted] ? whole_quadrant : decode_prediction_flags(decoder);
  quadrant_bits painted = whole_quadrant;
  uint8_t* const top_state = &top_state_[quadrant_x(block.quadrant)];
  uint32_t* const top_colour = &top_colour_[quadrant_x(block.quadrant)];
  const int first_row = block.strip_row();
  unsigned next_corner = corner_state_[block.quadrant];

  for (int y = 0; y < quadrant_size; ++y, colours += mb_size, predicted >>= quadrant_size) {
    unsigned state = left_state_[first_row + y];
    uint32_t colour = left_colour_[first_row + y];
    // The corner of a row is the left state of the row above as it was on entry. It is saved here
    // because the end of the loop overwrites left_state_ with the row's last state.
    unsigned corner = std::exchange(next_corner, state);

    if ((predicted & whole_row) == whole_row && state == background_as_left &&
        load_le<uint64_t>(top_state) == all_as_left) {
      // Whatever the corner, every prediction in such a row is background_as_left.
      std::fill_n(colours, quadrant_size, colour);
      std::fill_n(top_colour, quadrant_size, colour);
      // The states stay background_as_left and the row ends in the colour it began with, so only
      // the top colours had to change.
      continue;
    }

    for (int x = 0; x < quadrant_size; ++x) {
      const unsigned above = top_state[x];
      // The state above this pixel becomes the next one's corner, and must be taken before
      // top_state[x] is overwritten below.
      unsigned code = predict_background_code(std::exchange(corner, above), state, above);
      if (!(predicted >> x & 1)) {
        // The low bit comes first: 1 then 0 gives code 1, and 0 then 1 gives 2. Both use one
        // context, so the first bit already adapts it for the second.
        code = decoder.decode_decision(contexts_[background_code_context]);
        code += 2 * decoder.decode_decision(contexts_[background_code_context]);
      }
      if (code == not_background) {
        painted ^= quadrant_bits{1} << (quadrant_size * y + x);
        continue;
      }
      if (code == background_new_colour) {
        colour = slice_.lossless ? bytes.next() : palette_.decode_background_colour();
      }
      // For background_as_left the running colour simply continues, and a new colour has just
      // replaced it, so only background_as_above needs the column's colour.
      colour = code == background_as_above ? top_colour[x] : colour;
      colours[x] = top_colour[x] = colour;
      top_state[x] = static_cast<uint8_t>(state = code);
    }
    // What the quadrant to the right will see. If the row had no background pixel, the state and
    // colour from the left pass through unchanged.
    left_state_[first_row + y] = static_cast<uint8_t>(state);
    left_colour_[first_row + y] = colour;
  }
  return painted;
}

[[gnu::flatten]] void cSW_CLIENT_BACKGROUND::paint(const sZUVO_IMG_DECODER_BLOCK& block,
                                                   sZUVO_IMG_DECODER_MB_CONTEXT& mb,
                                                   lossless_colours& bytes) {
  uint32_t* const colours = &mb.colour[quadrant_origin(block.quadrant)];
  quadrant_bits& coded_map = mb.masks[block.quadrant].coded_map;
  if (block.flags[background_predicted] && predict_flat(block, colours)) {
    // A flat fill covers all 64 pixels and takes nothing from either stream.
    coded_map = whole_quadrant;
    return;
  }
  coded_map = with_decoder(arith_, config_.background_plain_bits, [&](auto& decoder) {
    return decode_pixels(decoder, block, colours, bytes);
  });
}

}  // namespace zarko
