// Packing and unpacking a cached tile.

#include "decoder/cache/client_tile.h"

#include <algorithm>

#include "runtime/cpu.h"

namespace zarko {
namespace {

// A signed field inside a word. pack masks off the sign extension, so that fields can be joined
// with OR; unpack moves the field's sign bit up to bit 31 and shifts back arithmetically. In {20,
// 11}, -3 is stored as 2045 << 20, and shifting left by 1 and right by 21 gives -3 again.
struct packed_field {
  int first_bit;
  int bits;

  uint32_t pack(int sample) const {
    // Samples outside the field saturate: ten bits give a limit of 512, so 600 is stored as 511.
    const int limit = 1 << (bits - 1);
    return (std::clamp(sample, -limit, limit - 1) & (2 * limit - 1)) << first_bit;
  }

  int16_t unpack(uint32_t word) const {
    return static_cast<int16_t>(static_cast<int32_t>(word << (32 - first_bit - bits)) >>
                                (32 - bits));
  }
};

constexpr std::array<packed_field, components> packed_fields{{{20, 11}, {10, 10}, {0, 10}}};

// No bit-plane is left to come, so its samples are of no further use.
bool is_raw(block_state block) {
  return block.mode == mode_lossless || block.quality >= full_wavelet_quality;
}

}  // namespace

mb_bits ClientTile::macroblock::packed_pixels() const {
  mb_bits pixels;
  // This depends only on what is stored with the macroblock, so store_mb and get_mb_data agree on
  // which words hold samples.
  for (int q = 0; q < mb_quadrants; ++q) pixels[q] = is_raw(block_state[q]) ? 0 : picture_mask[q];
  return pixels;
}

void ClientTile::store_mb(int column, int row, const sZUVO_IMG_DECODER_MB_STATE& state,
                          const pixel_block& pixels) {
  macroblock& mb = macroblocks_[column][row];
  mb.block_state = state.block_state;
  mb.picture_mask = state.picture_mask;
  mb.words = pixels;
  // packed_pixels reads the block states and the mask, so both must be set before this. The packed
  // words replace pixels that were just copied.
  for_each_pixel(mb.packed_pixels(), [&](unsigned pixel) {
    uint32_t word = 0;
    for (int k = 0; k < components; ++k) word |= packed_fields[k].pack(state.samples[k][pixel]);
    mb.words[pixel] = word;
  });
}

void ClientTile::get_mb_data(int column, int row, colour_scales scales,
                             sZUVO_IMG_DECODER_MB_STATE& state, pixel_block& pixels) const {
  const macroblock& mb = macroblocks_[column][row];
  state.block_state = mb.block_state;
  state.picture_mask = mb.picture_mask;

  const mb_bits packed = mb.packed_pixels();
  for_each_pixel(packed, [&](unsigned pixel) {
    for (int k = 0; k < components; ++k) {
      state.samples[k][pixel] = packed_fields[k].unpack(mb.words[pixel]);
    }
  });
  // The shortcut fills the block from samples alone, so every pixel must be a packed one.
  // Otherwise the copy below also brings packed words into pixels, and the last loop overwrites
  // them with colours.
  if (is_whole(packed) && (cpu_capabilities & ZUVO_CPU_CAPABILITY_SSE2)) {
    return convert_block_sse2(state.samples, scales, pixels);
  }
  std::ranges::copy(mb.words, pixels.begin());
  for_each_pixel(packed,
                 [&](int pixel) { pixels[pixel] = convert_pixel(state.samples, pixel, scales); });
}

}  // namespace zarko
