// One slice in the making: its eight streams, the block flags, and at last the header and chunks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decoder/format/contexts.h"
#include "decoder/format/packet_format.h"
#include "decoder/format/slice_header.h"
#include "testbed/encoder/bit_writer.h"

namespace zarko::testbed {

class slice_writer {
 public:
  slice_writer() = default;
  slice_writer(const slice_writer&) = delete;
  slice_writer& operator=(const slice_writer&) = delete;

  bit_writer& stream(slice_stream id) { return streams_[id]; }
  size_t bytes_so_far() const;

  // For every quadrant that the slice visits, in coding order.
  void put_flags(int mb_x, int mb_y, int quadrant, block_flags flags);
  void next_column() { neighbours_.next_column(); }
  void reset_neighbours() { neighbours_ = {}; }

  // The header may build on its own strip alone, and extends no further than the frame hash.
  std::vector<uint8_t> finish(const slice_header& header);

 private:
  // Of changed quadrants, as the wire names them.
  struct block_range {
    uint32_t first;
    uint32_t last;
  };

  std::array<bit_writer, stream_wavelet + 1> streams_;
  arith_encoder flag_coder_{streams_[stream_block_flags]};
  std::array<sZUVO_IMG_DECODER_ARITH_CTX, block_flag_count * contexts_per_block_flag> contexts_;
  block_neighbours neighbours_;
  std::vector<block_range> ranges_;
  bool in_range_ = false;
};

}  // namespace zarko::testbed
