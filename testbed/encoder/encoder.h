// An image encoder for one display, with as much of the format as the demo and the benchmarks need.
//
// The first frame has flat areas and text exact, and pictures coarse. Each later frame visits only
// the columns that are unfinished or have changed: it adds bit-planes, and then residuals, until
// the decoder holds every pixel exactly and there is nothing more to send.
//
//   encoder coder{image};
//   while (const auto slice = coder.next_slice()) send(to_packets(*slice, {.slice_id = id++}));
//
// It knows nothing of the network, and belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoder/records.h"
#include "testbed/picture/picture.h"
#include "testbed/replay/stream.h"

namespace zarko::testbed {

// A slice ends with the column pair that takes it to `slice_bytes`. With that pair and the chunk
// headers, one of up to the default size may be this much longer.
inline constexpr size_t max_slice_overshoot = 14'000;

struct encoder_options {
  uint8_t display = 0;
  int first_quality = 11;  // of a picture's first build, 5 to 15; each step halves the error
  size_t slice_bytes = 100'000;
  // Text and background colours as compressed bytes, text in raster order: for a session that
  // negotiated the new colour coding in raster order, compressed.
  bool lossless_colours = false;
  // Those bytes through the prefilter's byte codes first: for a session that also negotiated the
  // triplets.
  bool colour_prefilter = false;
};

// What a session's negotiated coding asks of the encoder: its colours as compressed bytes where
// the client takes them so, otherwise as palette codes.
encoder_options coding_for(const coding_parameters& negotiated, encoder_options options = {});

// The colour coding that our client and the test server agree on when neither is told otherwise.
inline constexpr encoder_options default_session_coding{.lossless_colours = true,
                                                        .colour_prefilter = true};

// Which slice of which strip; small enough to keep until the slice is acknowledged.
struct slice_name {
  uint8_t display = 0;
  uint8_t fsp = 0;
  uint8_t f_seq_id = 0;
  uint8_t frame = 0;
  bool is_last_slice = false;  // of its frame
  uint32_t restarts = 0;       // how often the strip had been started again
};

struct encoded_slice : slice_name {
  std::vector<uint8_t> bytes;  // packets may cut them anywhere
};

// What the decoder must be configured with: pack_parameter_block() makes the server's block of it.
// Of the negotiated fields the slices need only generation_flag and a peer_generation of 2.
coding_parameters encoder_parameters();

// Those parameters and one display of this size, for a decoder_rig; with the negotiated colour
// coding that the options' slices need.
enable_step encoder_setup(uint32_t width, uint32_t height, const encoder_options& options = {});

class encoder {
 public:
  // From 1 to 4096 pixels a side. It keeps a copy.
  explicit encoder(picture_view image, const encoder_options& options = {});
  encoder(encoder&&) noexcept;
  encoder& operator=(encoder&&) noexcept;
  ~encoder();

  // Another picture of the same size, at any time. Only macroblocks that differ are coded again.
  void set_picture(picture_view image);

  // None once a decoder that took every slice shows the picture exactly.
  std::optional<encoded_slice> next_slice();
  bool finished() const;

  // The strip starts again, with a slice that builds on nothing.
  void restart_strip(uint8_t fsp);

  // For a slice that was lost, refused or never acknowledged: restarts its strip, unless that has
  // happened since the slice was made. So each slice that a loss drags down may be reported too.
  void slice_lost(const slice_name& slice);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

struct packet_options {
  uint8_t slice_id = 0;
  uint8_t subsession_id = 0;
  bool ack_request = false;
  size_t payload_bytes = 1100;
};

// Each tag is a whole media context: the high word in its upper half, and the low word, with the
// packet's index and the end-of-slice bit, in its lower.
coded_slice to_packets(const encoded_slice& slice, const packet_options& options = {});

}  // namespace zarko::testbed
