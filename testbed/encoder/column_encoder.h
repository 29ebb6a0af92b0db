// Codes the macroblock columns of one slice, and decides which tool each macroblock gets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decoder/format/block_state.h"
#include "testbed/encoder/slice_writer.h"
#include "testbed/encoder/text_encoder.h"
#include "testbed/encoder/wavelet_encoder.h"
#include "testbed/picture/picture.h"

namespace zarko::testbed {

// What the encoder remembers of a macroblock.
struct macroblock_record {
  mb_block_states blocks{};  // as the decoder has them
  bool changed = true;       // the decoder has not been sent these pixels

  bool finished() const;
};

class column_encoder {
 public:
  column_encoder(picture_view image, int fsp, const quality_schedule& schedule,
                 wavelet_encoder& wavelet, bool lossless_colours = false, bool prefilter = false);

  // From left to right, with a record for each macroblock of the column.
  void encode(int mb_x, std::span<macroblock_record> column);

  size_t bytes_so_far() const { return out_.bytes_so_far(); }
  std::vector<uint8_t> finish(const slice_header& header);

 private:
  struct source_block {
    pixel_block pixels{};
    mb_bits inside{};  // the picture
  };

  source_block read_block(int mb_x, int mb_y) const;
  mb_change put_change(int mb_x, int mb_y, const source_block& source);
  static uint32_t quadrant_background(const source_block& source, int quadrant,
                                      uint32_t macroblock_background);
  void put_residuals(const mb_step& step, const source_block& source);
  void encode_macroblock(int mb_x, int mb_y, macroblock_record& record);

  picture_view image_;
  int top_;
  const quality_schedule& schedule_;
  wavelet_encoder& wavelet_;
  slice_writer out_;
  text_encoder text_;
  residual_encoder residuals_{out_.stream(stream_residuals)};
  int next_column_ = 0;
};

}  // namespace zarko::testbed
