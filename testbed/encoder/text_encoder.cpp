// Coding backgrounds, text masks and text colours.

#include "testbed/encoder/text_encoder.h"

#include <zlib.h>

#include <new>
#include <optional>
#include <utility>

#include "runtime/fatal.h"
#include "testbed/encoder/byte_codes.h"

namespace zarko::testbed {
namespace {

// A zlib stream flushed to a byte, without the four bytes of the empty block that ends the flush:
// the decoder adds them itself. Nothing at all for no bytes.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& bytes) {
  constexpr size_t flush_marker_bytes = 4;
  if (bytes.empty()) return {};
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc{};
  // Room for the flush marker is added to the bound, because the stream is flushed here and not
  // finished.
  std::vector<uint8_t> out(deflateBound(&stream, bytes.size()) + 2 * flush_marker_bytes);
  stream.next_in = const_cast<uint8_t*>(bytes.data());  // zlib only reads it
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_SYNC_FLUSH);
  // Drops the marker. total_out has to be read before deflateEnd().
  out.resize(stream.total_out - flush_marker_bytes);
  deflateEnd(&stream);
  ZUVO_ASSERT(result == Z_OK && stream.avail_in == 0);
  return out;
}

}  // namespace

text_encoder::text_encoder(slice_writer& slice, bool lossless_colours, bool prefilter)
    : background_coder_(slice.stream(stream_background)),
      mask_coder_(slice.stream(stream_text_object_masks)),
      colours_out_(slice.stream(stream_colours)),
      lossless_(lossless_colours),
      prefilter_(prefilter) {
  // The colours that the first quadrants are compared with, before any real neighbour has been
  // coded.
  left_colour_.fill(initial_colour);
  column_colour_.fill(initial_colour);
}

// Splits a quadrant into one flat background and the pixels that differ from it, which are text.
// Pixels not in `inside` count as neither. Quadrants must come in coding order, down one
// macroblock column and then the next, as each is predicted from those before it.
block_flags text_encoder::encode(int mb_y, int quadrant, const pixel_block& pixels,
                                 quadrant_bits inside, uint32_t background) {
  const int block_row = 2 * mb_y + (quadrant >> 1);
  block_flags flags;
  flags.add(changed);
  flags.add(has_background);
  flags.add(background_predicted, put_background(block_row, above_[quadrant & 1], background));

  quadrant_bits text = 0;
  std::optional<uint32_t> first_colour;
  bool single_colour = true;
  for_each_pixel(quadrant, inside, [&](unsigned pixel) {
    if (pixels[pixel] == background) return;
    // Turns a pixel's index in the macroblock into a bit of the 8 x 8 mask. Pixel 157 is row 9,
    // column 13, thus row 1, column 5 of its quadrant: bit 13.
    text |= quadrant_bits{1} << (pixel / mb_size % quadrant_size * 8 + pixel % quadrant_size);
    if (!first_colour) first_colour = pixels[pixel];
    single_colour &= pixels[pixel] == *first_colour;
  });
  // No mask is coded here, and the mask history keeps the zeros that it already has for these
  // pixels.
  if (text == 0) return flags;

  flags.add(has_text);
  flags.add(text_single_colour, single_colour);
  put_mask(quadrant_size * block_row, quadrant, text);
  if (lossless_) {
    if (single_colour) {
      // A single colour joins the bytes at once, among the background colours. Mixed colours wait
      // in their pixel row until finish(), when all columns of the slice are known.
      put_bytes(*first_colour);
    } else {
      for_each_pixel(quadrant, text, [&](unsigned pixel) {
        raster_rows_[mb_size * mb_y + pixel / mb_size].push_back(pixels[pixel]);
      });
    }
    return flags;
  }
  bool colour_follows = true;
  for_each_pixel(quadrant, text, [&](unsigned pixel) {
    uint32_t& column = column_colour_[pixel % mb_size];
    if (colour_follows) put_text_colour(pixels[pixel], column);
    // The first text pixel always has a colour code; in a quadrant of one colour it is the only
    // one.
    colour_follows = !single_colour;
    // Kept up for every text pixel, even one without a code, as the next text pixel in this pixel
    // column takes it as its reference.
    column = pixels[pixel];
  });
  return flags;
}

void text_encoder::next_column() {
  for (column_end& above : above_) above.code = background_as_left;
  // Moves the finished column's mask bits up to become the left neighbours of the next, and clears
  // the places for its own.
  for (uint32_t& row : mask_history_) row <<= mb_size;
}

void text_encoder::finish() {
  background_coder_.finish();
  mask_coder_.finish();
  if (!lossless_) return;
  // Row by row over the full width of the slice, after all the colours that put_bytes() has
  // already added.
  for (const std::vector<uint32_t>& row : raster_rows_) {
    for (const uint32_t colour : row) put_bytes(colour);
  }
  const std::vector<uint8_t> coded = prefilter_ ? prefilter_codes(colour_bytes_) : colour_bytes_;
  for (const uint8_t byte : compressed(coded)) colours_out_.put(byte, 8);
}

void text_encoder::put_bytes(uint32_t colour) {
  // The highest of the three colour bytes goes first, the reverse of the palette coding's order.
  // The top byte of the word is dropped.
  for (const int shift : {16, 8, 0}) colour_bytes_.push_back(static_cast<uint8_t>(colour >> shift));
}

// Says whether every code was the predicted one. In a flat quadrant only the first pixel column can
// have a code other than background_as_left, so nothing else of the neighbours need be kept.
bool text_encoder::put_background(int block_row, column_end& above, uint32_t colour) {
  // Both comparisons also store the new colour, so both must run, whatever the first one finds.
  const bool as_left = colour == std::exchange(left_colour_[block_row], colour);
  const bool as_above = colour == std::exchange(above.colour, colour);
  const background_code later_rows = as_left ? background_as_left : background_as_above;
  // Example: a colour that matches neither neighbour is new in the first row, and each later row
  // then copies the one above.
  const background_code first_row = as_left || as_above ? later_rows : background_new_colour;
  const background_code over = std::exchange(above.code, later_rows);
  // `over` is never background_new_colour, so equality means that the first row and the later rows
  // share one code. The whole first pixel column then carries on from above and nothing need be
  // coded.
  if (first_row == over) return true;

  const auto code_at = [&](int x, int y) {
    return x != 0 ? background_as_left : y < 0 ? over : y == 0 ? first_row : later_rows;
  };
  std::vector<background_code> unpredicted;
  for (int y = 0; y < quadrant_size; ++y) {
    for (int x = 0; x < quadrant_size; ++x) {
      const bool predicted =
          code_at(x, y) ==
          predict_background_code(code_at(x - 1, y - 1), code_at(x - 1, y), code_at(x, y - 1));
      // The context is the flag before this one, and it carries over from one quadrant to the
      // next.
      background_coder_.encode(background_contexts_[previous_flag_], predicted);
      previous_flag_ = predicted;
      if (!predicted) unpredicted.push_back(code_at(x, y));
    }
  }
  // The codes follow after all the flags of the quadrant, two bits each with the low bit first.
  for (const background_code code : unpredicted) {
    background_coder_.encode(background_contexts_[background_code_context], code & 1);
    background_coder_.encode(background_contexts_[background_code_context], code & 2);
  }
  if (first_row == background_new_colour) put_background_colour(colour);
  return false;
}

void text_encoder::put_background_colour(uint32_t colour) {
  if (lossless_) return put_bytes(colour);
  if (const auto rank = background_colours_.find(colour)) {
    // The value palette_new_colour is taken, so ranks from there on move up by one. If it were 2,
    // ranks 1, 2 and 3 would be written as 1, 3 and 4.
    colours_out_.put_exp(*rank < palette_new_colour ? *rank : *rank + 1);
    background_colours_.move_to_front(*rank);
    return;
  }
  colours_out_.put_exp(palette_new_colour);
  for (const int shift : {0, 8, 16}) colours_out_.put(colour >> shift & 0xFF, 8);
  background_colours_.push(colour);
}

void text_encoder::put_mask(int first_row, int quadrant, quadrant_bits text) {
  for (int y = first_row; y < first_row + quadrant_size; ++y) {
    // The spare rows in front keep row[-1] and row[-2] within the array near the top of the strip.
    uint32_t* const row = &mask_history_[rows_above + y];
    for (int x = 0; x < quadrant_size; ++x, text >>= 1) {
      // Pixels further left have higher bits, so shifting right by place + 1 leaves just those
      // already coded in this row, with the nearest one lowest.
      const int place = mb_size - 1 - quadrant_x(quadrant) - x;
      const uint32_t left = *row >> (place + 1);
      // The top row of a strip has nothing above it, so its context comes from the left alone.
      const unsigned context =
          y == 0 ? context_1d(text_mask_model, left)
                 : context_2d(text_mask_model, left, row[-1] >> place, row[-2] >> place);
      mask_coder_.encode(mask_contexts_[context], text & 1);
      *row |= (text & 1) << place;
    }
  }
}

void text_encoder::put_text_colour(uint32_t colour, uint32_t reference) {
  if (const auto rank = text_colours_.find(colour)) {
    // Two values are reserved here, for a new colour and for the reference, so later ranks move up
    // by two.
    colours_out_.put_exp(*rank < palette_new_colour ? *rank : *rank + 2);
    text_colours_.move_to_front(*rank);
    return;
  }
  // Reached only if the palette lacks the colour. It is pushed in either case, so its next use can
  // be coded by rank.
  if (colour == reference) {
    colours_out_.put_exp(palette_reference_colour);
  } else {
    colours_out_.put_exp(palette_new_colour);
    for (const int shift : {0, 8, 16}) put_level(static_cast<uint8_t>(colour >> shift));
  }
  text_colours_.push(colour);
}

void text_encoder::put_level(uint8_t level) {
  const auto rank = levels_.find(level);
  // One bit says whether the level is already in the list, which all three colour bytes share.
  colours_out_.put(rank.has_value(), 1);
  if (rank) {
    colours_out_.put_exp(*rank);
    levels_.move_to_front(*rank);
  } else {
    // What is written is the value that push() returns for the level.
    colours_out_.put(levels_.push(level), 8);
  }
}

}  // namespace zarko::testbed
