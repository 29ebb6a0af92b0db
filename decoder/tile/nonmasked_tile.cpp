// The plain form of the non-masked tile.

#include "decoder/tile/nonmasked_tile.h"

#include "decoder/tile/bitplanes.h"
#include "decoder/tile/lifting.h"

namespace zarko {
namespace {

struct plain_steps {
  template <transform Way, int Level, along Direction>
  static void run(band_store& store) {
    for (int line = 0; line < level_lines(Level); ++line) {
      const auto at = [line](int i) { return level_position(Level, Direction, line, i); };
      for (int k = 0; k < components; ++k) {
        std::array<int16_t, level_length(Level)> y;
        for (int i = 0; i < level_length(Level); ++i) y[i] = store[at(i)][k];
        lift<Way>(y);
        for (int i = 0; i < level_length(Level); ++i) store[at(i)][k] = y[i];
      }
    }
  }
};

}  // namespace

void cSW_CLIENT_NONMASKED_TILE::decode(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                       bool first_build, cSW_CLIENT_REVERSE_FIFO& fifo,
                                       sample_planes& samples) {
  if (first_build) {
    clear_coefficients();
  } else {
    forward_transform(samples);
    scale_quant_coefs(window);
  }
  fresh_list room;
  const fresh_coefficients fresh = decode_bitplanes(full_tree, window, configured_caps(config_),
                                                    first_build, fifo, store_, room);
  if (first_build) {
    inv_scale_quant_new_coefs(window, fresh);
  } else {
    inv_scale_quant_coefs(window);
  }
  inverse_transform(samples);
}

void cSW_CLIENT_NONMASKED_TILE::forward_transform(const sample_planes& samples) {
  for (int position = 0; position < mb_pixels; ++position) {
    store_[position] = samples_at(samples, position);
  }
  lift_levels<plain_steps, transform::forward>(store_);
}

void cSW_CLIENT_NONMASKED_TILE::scale_quant_coefs(const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  quantiser_.scale_quant_coefs(store_, window);
}

void cSW_CLIENT_NONMASKED_TILE::inv_scale_quant_coefs(
    const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  quantiser_.inv_scale_quant_coefs(store_, window, config_.rounding);
}

void cSW_CLIENT_NONMASKED_TILE::inv_scale_quant_new_coefs(
    const sZUVO_IMG_DECODER_PLANE_WINDOW& window, fresh_coefficients) {
  inv_scale_quant_coefs(window);
}

void cSW_CLIENT_NONMASKED_TILE::inverse_transform(sample_planes& samples) {
  lift_levels<plain_steps, transform::inverse>(store_);
  for (int position = 0; position < mb_pixels; ++position) {
    set_samples_at(samples, position, store_[position]);
  }
}

}  // namespace zarko
