// The bit-plane code of stream 7, for both kinds of tile. A pass has three parts:
//
//   counts      down the tree, how many magnitude planes each node's descendants need, as the
//               number of planes fewer than its parent
//   magnitudes  group after group, for each coefficient and component, its new planes as far up as
//               the group's count, lowest first
//   signs       one for each magnitude that was 0 and no longer is
//
// In a refinement, nodes whose descendants already hold a bit keep their counts and read none.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/records.h"
#include "decoder/stream/fifo.h"
#include "decoder/tile/lattice.h"
#include "decoder/tile/quantisation.h"

namespace zarko {

// For each component; the fourth stays 0.
using plane_counts = std::array<uint8_t, 4>;

// The largest counts that a macroblock may announce.
struct plane_caps {
  plane_counts ll;
  plane_counts details;
};

constexpr plane_caps make_plane_caps(uint32_t ll_y, uint32_t ll_c, uint32_t y, uint32_t c) {
  const auto counts = [](uint8_t luma, uint8_t chroma) {
    return plane_counts{luma, chroma, chroma};
  };
  return {counts(ll_y, ll_c), counts(y, c)};
}

inline plane_caps configured_caps(const coding_parameters& config) {
  return make_plane_caps(config.ll_plane_cap_y, config.ll_plane_cap_c, config.plane_cap_y,
                         config.plane_cap_c);
}

// For masked tiles in a slice with full_build.
inline constexpr plane_caps full_caps = make_plane_caps(max_magnitude_planes, max_magnitude_planes,
                                                        max_magnitude_planes, max_magnitude_planes);

using tree_counts = std::array<plane_counts, tree_nodes>;

// The counts of a store of signs and magnitudes.
tree_counts count_bitplanes(const coefficient_tree& tree, const band_store& store);

// Room for every coefficient of a macroblock.
using fresh_list = std::array<uint16_t, mb_pixels>;

// Reads one pass, and adds its planes to the store. For a first build, the store is all 0. Gives
// the coefficients that became non-zero, which it lists in `room`.
fresh_coefficients decode_bitplanes(const coefficient_tree& tree,
                                    const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                    const plane_caps& caps, bool first_build,
                                    cSW_CLIENT_REVERSE_FIFO& fifo, band_store& store,
                                    fresh_list& room);

}  // namespace zarko
