// Codes quadrants exactly: a background of one colour, and over it text, which is every pixel of
// another. One of these serves one slice.
//
// Colours go on stream 5 as move-to-front palette codes or, in a lossless slice, as red, green
// and blue bytes, compressed: first the background colours and those of single-colour text in
// coding order, then the other text pixels' row after row of the strip. Where the session has the
// colour prefilter, the bytes pass through its byte codes before they are compressed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decoder/format/codes.h"
#include "decoder/format/contexts.h"
#include "testbed/encoder/slice_writer.h"

namespace zarko::testbed {

// The context model of the text masks, for the slice header.
inline constexpr int text_mask_model = 2;

class text_encoder {
 public:
  text_encoder(slice_writer& slice, bool lossless_colours, bool prefilter);

  // In coding order. Pixels that are not `inside` the picture become background.
  block_flags encode(int mb_y, int quadrant, const pixel_block& pixels, quadrant_bits inside,
                     uint32_t background);

  void next_column();
  void reset_neighbours() { mask_history_ = {}; }
  void finish();

 private:
  // What the last background above leaves in a quadrant's first pixel column.
  struct column_end {
    background_code code = background_as_left;
    uint32_t colour = initial_colour;
  };

  bool put_background(int block_row, column_end& above, uint32_t colour);
  void put_background_colour(uint32_t colour);
  void put_mask(int first_row, int quadrant, quadrant_bits text);
  void put_text_colour(uint32_t colour, uint32_t reference);
  void put_level(uint8_t level);
  void put_bytes(uint32_t colour);

  arith_encoder background_coder_;
  arith_encoder mask_coder_;
  bit_writer& colours_out_;

  std::array<sZUVO_IMG_DECODER_ARITH_CTX, background_context_count> background_contexts_;
  bool previous_flag_ = false;
  std::array<column_end, 2> above_;
  std::array<uint32_t, strip_height / quadrant_size> left_colour_;
  background_colour_list background_colours_{initial_colour};

  // As the decoder keeps it: a word for each row, after two of zeros.
  static constexpr int rows_above = 2;
  std::array<uint32_t, rows_above + strip_height> mask_history_{};
  std::array<sZUVO_IMG_DECODER_ARITH_CTX, contexts_per_mask_kind> mask_contexts_;

  std::array<uint32_t, mb_size> column_colour_;
  colour_list text_colours_{initial_colour};
  level_list levels_{0xFF};

  bool lossless_;
  bool prefilter_;
  std::vector<uint8_t> colour_bytes_;
  std::array<std::vector<uint32_t>, strip_height> raster_rows_;
};

}  // namespace zarko::testbed
