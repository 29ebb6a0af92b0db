// The wavelet tile of a macroblock of which only some pixels take part. It is coded like the
// non-masked one, but over the shape-adaptive transform, and leaving out what lies outside the
// shape.
//
// A tile belongs to one decoder slot.
#pragma once

#include "decoder/records.h"
#include "decoder/stream/fifo.h"
#include "decoder/tile/masked_lifting.h"
#include "decoder/tile/quantisation.h"

namespace zarko {

class cSW_CLIENT_MASKED_TILE {
 public:
  explicit cSW_CLIENT_MASKED_TILE(const coding_parameters& config) : config_(config) {}

  void set_band_shifts(const band_shifts& table) { quantiser_.set_band_shifts(table); }

  // One pass, which builds or refines the samples of these pixels, and leaves the others.
  void decode(const mb_bits& pixels, const sZUVO_IMG_DECODER_PLANE_WINDOW& window, bool first_build,
              bool full_build, cSW_CLIENT_REVERSE_FIFO& fifo, sample_planes& samples);

 private:
  void set_shape(const mb_bits& pixels);
  void recover_held_planes(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                           const sample_planes& samples);

  const coding_parameters& config_;
  quantiser quantiser_;
  band_store store_{};

  // What follows from the last shape, which repeats all along the edge of a picture.
  mb_bits pixels_{};
  masked_lifting lifting_{tile_shape{}};
  coefficient_tree tree_{};
};

}  // namespace zarko
