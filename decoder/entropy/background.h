// Background pixels: those that repeat the colour to their left or above, or start a new one. Each
// has a two-bit code, predicted from its neighbours' codes; stream 2 says where the prediction
// fails and what the code is there.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/entropy/arith_decoder.h"
#include "decoder/entropy/macroblock.h"
#include "decoder/entropy/palette.h"
#include "decoder/stream/packet_manager.h"

namespace zarko {

class cSW_CLIENT_BACKGROUND {
 public:
  cSW_CLIENT_BACKGROUND(const coding_parameters& config, const sZUVO_IMG_DECODER_SLICE& slice,
                        slice_streams& streams);
  virtual ~cSW_CLIENT_BACKGROUND() = default;

  void reset();
  void finish_segment() { arith_.finish(); }

  // For every quadrant, in coding order, whatever its flags.
  void decode(const sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb,
              lossless_colours& bytes) {
    note_corners(block);
    if (block.flags.is_painted() && block.flags[has_background]) paint(block, mb, bytes);
  }

 protected:
  // What the states along a quadrant's top and left edges make certain.
  enum class flat_fill { none, from_left, from_above };

  // From the eight states of each edge: all background_as_left, or all but the first at the top,
  // which is background_as_above.
  virtual flat_fill classify_edges(const uint8_t* top, const uint8_t* left) const;

 private:
  void note_corners(const sZUVO_IMG_DECODER_BLOCK& block) {
    if (block.quadrant == 0 && block.mb_y == 0) {
      top_state_.fill(background_as_left);
      corner_state_[0] = corner_state_[1] = background_as_left;
    }
    // The next quadrant down finds its corner at the end of this one's left edge.
    corner_state_[block.quadrant ^ 2] = left_state_[block.strip_row() + quadrant_size - 1];
  }

  void paint(const sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb,
             lossless_colours& bytes);
  bool predict_flat(const sZUVO_IMG_DECODER_BLOCK& block, uint32_t* colours);

  template <typename Decoder>
  quadrant_bits decode_prediction_flags(Decoder& decoder);
  template <typename Decoder>
  quadrant_bits decode_pixels(Decoder& decoder, const sZUVO_IMG_DECODER_BLOCK& block,
                              uint32_t* colours, lossless_colours& bytes);

  const coding_parameters& config_;
  const sZUVO_IMG_DECODER_SLICE& slice_;
  cSW_CLIENT_ARITH_DECODER arith_;
  std::array<sZUVO_IMG_DECODER_ARITH_CTX, background_context_count> contexts_;
  uint32_t previous_flag_ = 0;
  cSW_CLIENT_PALETTE palette_;

  // The code and colour of the last background pixel in each column of the macroblock and each row
  // of the strip, and the code above left of each quadrant.
  std::array<uint8_t, mb_size> top_state_{};
  std::array<uint8_t, strip_height> left_state_{};
  std::array<uint8_t, mb_quadrants> corner_state_{};
  std::array<uint32_t, mb_size> top_colour_{};
  std::array<uint32_t, strip_height> left_colour_{};
};

class cSW_CLIENT_BACKGROUND_SSE2 final : public cSW_CLIENT_BACKGROUND {
 public:
  using cSW_CLIENT_BACKGROUND::cSW_CLIENT_BACKGROUND;

 private:
  flat_fill classify_edges(const uint8_t* top, const uint8_t* left) const override;
};

}  // namespace zarko
