// The flags that open every quadrant. Stream 0 lists the ranges of quadrants that have any, and
// stream 1 carries them.
#pragma once

#include <array>

#include "decoder/entropy/arith_decoder.h"
#include "decoder/entropy/macroblock.h"
#include "decoder/records.h"

namespace zarko {

class cSW_CLIENT_BLOCK_INFO {
 public:
  cSW_CLIENT_BLOCK_INFO(const coding_parameters& config, cSW_CLIENT_FIFO& range_fifo,
                        cSW_CLIENT_FIFO& flag_fifo)
      : config_(config), range_fifo_(range_fifo), arith_(flag_fifo) {}

  void reset();
  void reset_neighbours() { neighbours_ = {}; }
  void next_column() { neighbours_.next_column(); }
  void finish_segment() { arith_.finish(); }

  // For every quadrant, in coding order.
  void decode(sZUVO_IMG_DECODER_BLOCK& block);

 private:
  void read_range();
  block_flags decode_flags_raw();
  block_flags decode_flags_arith(const sZUVO_IMG_DECODER_BLOCK& block);

  const coding_parameters& config_;
  cSW_CLIENT_FIFO& range_fifo_;
  cSW_CLIENT_ARITH_DECODER arith_;
  std::array<sZUVO_IMG_DECODER_ARITH_CTX, block_flag_count * contexts_per_block_flag> contexts_;
  block_neighbours neighbours_;

  // The current range, in block_order. The next is read only when its last block is decoded, so a
  // range whose end the slice never visits is the last.
  int range_start_ = 0;
  int range_end_ = -1;
};

}  // namespace zarko
