// The entropy stage, the first of a decoder slot's two: for each macroblock it runs the feature
// decoders over the four quadrants, and leaves flags, masks and colours in the macroblock context.
// Only the slot's decoder thread uses it.
//
// For each slice: reset; decode_lossless_stream if the slice is lossless; decode_macroblock for
// each coded macroblock, with reset_neighbours before each run of coded columns; and
// place_lossless_pixels if the slice is lossless in raster order.
#pragma once

#include <memory>
#include <span>

#include "decoder/entropy/background.h"
#include "decoder/entropy/block_info.h"
#include "decoder/entropy/colours.h"
#include "decoder/entropy/lossless_res.h"
#include "decoder/entropy/top_masks.h"
#include "decoder/stream/packet_manager.h"

namespace zarko {

class cSW_CLIENT_ENTROPY {
 public:
  cSW_CLIENT_ENTROPY(const coding_parameters& config, const sZUVO_IMG_DECODER_SLICE& slice,
                     slice_streams& streams);
  virtual ~cSW_CLIENT_ENTROPY() = default;

  void reset();
  void decode_lossless_stream();
  void reset_neighbours();
  void decode_macroblock(sZUVO_IMG_DECODER_MB_CONTEXT& mb);
  void place_lossless_pixels();

  cSW_CLIENT_LOSSLESS_RES& residuals() { return residuals_; }

 protected:
  void set_background(std::unique_ptr<cSW_CLIENT_BACKGROUND> background) {
    background_ = std::move(background);
  }

 private:
  // Left uninitialised, so that only the bytes that slices use cost memory.
  static constexpr size_t lossless_capacity = 1 << 20;
  struct lossless_buffers {
    std::array<uint8_t, lossless_capacity> compressed;
    std::array<uint8_t, lossless_capacity> prefiltered;
    std::array<uint8_t, lossless_capacity> colours;
    raster_positions text_positions;
  };

  void decode_quadrant(sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb);
  void decode_text(const sZUVO_IMG_DECODER_BLOCK& block, sZUVO_IMG_DECODER_MB_CONTEXT& mb);
  bool at_segment_end(const sZUVO_IMG_DECODER_BLOCK& block) const;
  void finish_segment();

  const sZUVO_IMG_DECODER_SLICE& slice_;
  slice_streams& streams_;

  cSW_CLIENT_BLOCK_INFO block_info_;
  std::unique_ptr<cSW_CLIENT_BACKGROUND> background_;
  cSW_CLIENT_TOP_MASKS masks_;
  cSW_CLIENT_TEXT text_;
  cSW_CLIENT_OBJECT object_;
  cSW_CLIENT_LOSSLESS_RES residuals_;

  std::span<const int> segment_ends_;  // those still to come
  std::unique_ptr<lossless_buffers> buffers_ = std::make_unique_for_overwrite<lossless_buffers>();
  lossless_colours colour_bytes_;
};

class cSW_CLIENT_ENTROPY_SSE2 final : public cSW_CLIENT_ENTROPY {
 public:
  cSW_CLIENT_ENTROPY_SSE2(const coding_parameters& config, const sZUVO_IMG_DECODER_SLICE& slice,
                          slice_streams& streams)
      : cSW_CLIENT_ENTROPY(config, slice, streams) {
    set_background(std::make_unique<cSW_CLIENT_BACKGROUND_SSE2>(config, slice, streams));
  }
};

}  // namespace zarko
