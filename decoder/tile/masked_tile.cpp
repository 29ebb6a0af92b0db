// A pass over a masked tile.

#include "decoder/tile/masked_tile.h"

#include "decoder/tile/bitplanes.h"

namespace zarko {

void cSW_CLIENT_MASKED_TILE::decode(const mb_bits& pixels,
                                    const sZUVO_IMG_DECODER_PLANE_WINDOW& window, bool first_build,
                                    bool full_build, cSW_CLIENT_REVERSE_FIFO& fifo,
                                    sample_planes& samples) {
  set_shape(pixels);
  if (first_build) {
    store_ = {};
  } else {
    recover_held_planes(window, samples);
  }
  fresh_list room;
  decode_bitplanes(tree_, window, full_build ? full_caps : configured_caps(config_), first_build,
                   fifo, store_, room);
  quantiser_.inv_scale_quant_coefs(store_, window, config_.rounding);
  lifting_.inverse_transform(store_);
  for_each_pixel(pixels,
                 [&](int position) { set_samples_at(samples, position, store_[position]); });
}

void cSW_CLIENT_MASKED_TILE::set_shape(const mb_bits& pixels) {
  if (pixels == pixels_) return;
  pixels_ = pixels;
  lifting_ = masked_lifting{shape_of(pixels)};
  tree_ = mark_coded_groups(lifting_.coefficient_shape());
}

void cSW_CLIENT_MASKED_TILE::recover_held_planes(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                                 const sample_planes& samples) {
  for_each_pixel(pixels_, [&](int position) { store_[position] = samples_at(samples, position); });
  lifting_.forward_transform(store_);
  for (int position = 0; position < mb_pixels; ++position) {
    if (!lifting_.coefficient_shape().has(position)) store_[position] = coefficient{};
  }
  quantiser_.scale_quant_coefs(store_, window);
}

}  // namespace zarko
