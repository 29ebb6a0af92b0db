// The packet manager of a decoder slot: it walks the packets of a slice once, on "mgmt_img", and
// sorts their chunks into the eight bit FIFOs that the slot's decoder thread then reads.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "decoder/records.h"
#include "decoder/stream/fifo.h"
#include "decoder/stream/packet_queue.h"
#include "decoder/stream/slice.h"

namespace zarko {

struct slice_streams {
  static constexpr size_t max_segments = 300;

  std::array<cSW_CLIENT_FIFO, stream_wavelet> forward;
  cSW_CLIENT_REVERSE_FIFO wavelet;

  // For each segment of the arithmetic-coded streams, the block_order of its last block.
  std::vector<int> segment_ends;

  bit_fifo& get_fifo(slice_stream stream) {
    if (stream == stream_wavelet) return wavelet;
    return forward[stream];
  }
};

class cSW_CLIENT_PACKET_MANAGER {
 public:
  explicit cSW_CLIENT_PACKET_MANAGER(const coding_parameters& config) : config_(config) {}

  // Takes the packets, separates their streams, and fills the record from the tag, the preambles
  // and the header. False if the slice is malformed; the tag's fields are set even then.
  [[nodiscard]] bool process_slice_packets(slice_packets packets, sZUVO_IMG_DECODER_SLICE& slice);

  // Empties the FIFOs and frees the packets that they point into.
  void reset();

  slice_streams& streams() { return streams_; }

 private:
  class cursor;

  void read_packets(sZUVO_IMG_DECODER_SLICE& slice);
  void extract_cache_tile_preamble(cursor& in, sZUVO_IMG_DECODER_SLICE& slice) const;
  static void extract_cache_pair_preamble(cursor& in, sZUVO_IMG_DECODER_SLICE& slice);
  void separate_streams(cursor& in, sZUVO_IMG_DECODER_SLICE& slice);
  void begin_chunk(cursor& in, sZUVO_IMG_DECODER_SLICE& slice);
  void take_chunk_data(cursor& in);

  const coding_parameters& config_;
  slice_packets packets_;
  slice_streams streams_;
  chunk_header chunk_;  // the current one, with the bits that it still owes
};

}  // namespace zarko
