// The wavelet tile of a macroblock whose pixels all take part. Nothing is kept from one macroblock
// to the next: a refinement transforms the samples that are shown, cuts the result back to the
// planes that were received, and adds the new planes to those.
//
// A tile belongs to one decoder slot.
#pragma once

#include "decoder/records.h"
#include "decoder/stream/fifo.h"
#include "decoder/tile/lattice.h"
#include "decoder/tile/quantisation.h"

namespace zarko {

class cSW_CLIENT_NONMASKED_TILE {
 public:
  explicit cSW_CLIENT_NONMASKED_TILE(const coding_parameters& config) : config_(config) {}
  virtual ~cSW_CLIENT_NONMASKED_TILE() = default;

  virtual void set_band_shifts(const band_shifts& table) { quantiser_.set_band_shifts(table); }

  // One pass, which builds the samples or refines them.
  void decode(const sZUVO_IMG_DECODER_PLANE_WINDOW& window, bool first_build,
              cSW_CLIENT_REVERSE_FIFO& fifo, sample_planes& samples);

  // Its steps, each of which works on the band store.
  void clear_coefficients() { store_ = {}; }
  virtual void forward_transform(const sample_planes& samples);
  virtual void scale_quant_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window);
  virtual void inv_scale_quant_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window);
  // The same after a first build, where only the coefficients that it made non-zero can be other
  // than 0.
  virtual void inv_scale_quant_new_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                         fresh_coefficients fresh);
  virtual void inverse_transform(sample_planes& samples);

  band_store& coefficients() { return store_; }

 protected:
  const coding_parameters& config_;
  quantiser quantiser_;
  band_store store_{};
};

// Works on two coefficients at a time, in 16-bit lanes. It agrees with the plain tile as long as
// rebuilt magnitudes stay below 4,096, as those of any picture do.
class cSW_CLIENT_NONMASKED_TILE_SSE2 final : public cSW_CLIENT_NONMASKED_TILE {
 public:
  using cSW_CLIENT_NONMASKED_TILE::cSW_CLIENT_NONMASKED_TILE;

  void set_band_shifts(const band_shifts& table) override;
  void forward_transform(const sample_planes& samples) override;
  void scale_quant_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window) override;
  void inv_scale_quant_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window) override;
  void inv_scale_quant_new_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                 fresh_coefficients fresh) override;
  void inverse_transform(sample_planes& samples) override;

 private:
  // SSE2 cannot shift each lane by a count of its own, so the shifts become factors.
  band_store cut_factors_{};
  band_store scale_factors_{};
};

}  // namespace zarko
