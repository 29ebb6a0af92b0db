// The inverse-transform stage, the second of a decoder slot's two. It builds a macroblock's new
// pixels in the target plane, layer upon layer: what is shown, residuals, one wavelet pass, motion,
// and the colours that the entropy stage decoded. Only the slot's decoder thread uses it.
#pragma once

#include <memory>

#include "decoder/cache/temporal_cache.h"
#include "decoder/entropy/lossless_res.h"
#include "decoder/entropy/macroblock.h"
#include "decoder/reconstruct/colour.h"
#include "decoder/reconstruct/frame_store.h"
#include "decoder/stream/slice.h"
#include "decoder/tile/masked_tile.h"
#include "decoder/tile/nonmasked_tile.h"

namespace zarko {

// What the stage is bound to, for the life of its slot.
struct itsq_inputs {
  const coding_parameters& config;
  const sZUVO_IMG_DECODER_SLICE& slice;
  cSW_CLIENT_LOSSLESS_RES& residuals;
  cSW_CLIENT_REVERSE_FIFO& wavelet_fifo;
  TemporalCache* temporal_cache;  // there may be none
};

class cSW_CLIENT_ITSQ {
 public:
  explicit cSW_CLIENT_ITSQ(const itsq_inputs& inputs)
      : cSW_CLIENT_ITSQ(inputs, std::make_unique<cSW_CLIENT_NONMASKED_TILE>(inputs.config)) {}
  virtual ~cSW_CLIENT_ITSQ() = default;

  void set_band_shifts(const band_shifts& table);

  // Says whether what was shown has been refined, as opposed to left alone or replaced.
  bool process_macroblock(const sZUVO_IMG_DECODER_MB_CONTEXT& mb);

 protected:
  cSW_CLIENT_ITSQ(const itsq_inputs& inputs, std::unique_ptr<cSW_CLIENT_NONMASKED_TILE> tile)
      : in_(inputs), tile_(std::move(tile)), masked_tile_(inputs.config) {}

  virtual void convert_block(const sample_planes& samples, colour_scales scales,
                             pixel_block& pixels) const {
    convert_block_plain(samples, scales, pixels);
  }

 private:
  mb_change update_pixel_masks(const sZUVO_IMG_DECODER_MB_CONTEXT& mb, mb_bits& picture_mask) const;
  bool apply_lossless_residuals(const mb_step& step, const mb_change& change,
                                const pixel_block& shown, mb_bits& picture_mask,
                                pixel_block& target);
  void run_wavelet_pass(const mb_bits& pixels, const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                        bool first_build, sample_planes& samples, pixel_block& target);
  void place_motion_and_colours(const sZUVO_IMG_DECODER_MB_CONTEXT& mb, pixel_block& target) const;

  itsq_inputs in_;
  std::unique_ptr<cSW_CLIENT_NONMASKED_TILE> tile_;
  cSW_CLIENT_MASKED_TILE masked_tile_;
};

class cSW_CLIENT_ITSQ_SSE2 final : public cSW_CLIENT_ITSQ {
 public:
  explicit cSW_CLIENT_ITSQ_SSE2(const itsq_inputs& inputs)
      : cSW_CLIENT_ITSQ(inputs, std::make_unique<cSW_CLIENT_NONMASKED_TILE_SSE2>(inputs.config)) {}

 private:
  void convert_block(const sample_planes& samples, colour_scales scales,
                     pixel_block& pixels) const override {
    convert_block_sse2(samples, scales, pixels);
  }
};

}  // namespace zarko
