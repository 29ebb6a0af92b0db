// The progressive build. A picture block first arrives coarse; each later slice that covers it adds
// bit-planes without being asked, and once those are spent, residuals make it exact a few pixels at
// a time. Nothing on the wire says which block is at which step: both ends run these rules.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/format/geometry.h"
#include "decoder/format/slice_header.h"

namespace zarko {

enum block_mode : uint8_t {
  mode_none = 0,
  mode_refining = 1,
  mode_lossless = 2,
  mode_delayed = 3,  // it changed again soon after changing, so refining it is put off
};

inline constexpr int full_wavelet_quality = 15;
inline constexpr int exact_quality = 16;

// What the frame store remembers of an 8 x 8 block.
struct block_state {
  block_mode mode = mode_none;
  uint8_t quality = 0;
  uint8_t count = 0;  // slices until its last change no longer counts as recent
  bool dlyflag = false;
  bool losslessblk = false;
  bool masked = false;

  bool operator==(const block_state&) const = default;

  constexpr bool lacks_bit_planes() const {
    return (mode == mode_refining || mode == mode_delayed) && quality < full_wavelet_quality;
  }

  // Its pixels are exact, and no later slice refines them.
  constexpr void finish() {
    *this = {
        .mode = mode_lossless, .quality = exact_quality, .dlyflag = dlyflag, .losslessblk = true};
  }
};

using mb_block_states = std::array<block_state, mb_quadrants>;

// What a slice does to one macroblock.
struct mb_change {
  std::array<bool, mb_quadrants> changed{};
  std::array<bool, mb_quadrants> no_picture{};  // a changed quadrant has no pixel for the wavelet
  bool masked_kind = false;  // the last new wavelet pixel is text or an object, not picture
  bool any_picture = false;  // there is such a pixel
};

// The step that its blocks take.
struct mb_step {
  mb_block_states old_state;
  mb_block_states new_state;
  std::array<bool, mb_quadrants> refresh{};  // the quadrant takes part in the wavelet pass
  int last_refresh = -1;                     // the last that does; its qualities set the planes
  bool any_refresh = false;                  // the pass is a first build, not a refinement
};

mb_step update_block_states(const mb_block_states& old_state, const mb_change& change,
                            const quality_schedule& schedule);

// The lossless quality at which each pixel of a 4 x 4 cell becomes exact.
inline constexpr std::array<std::array<uint8_t, 4>, 4> lossless_order{
    {{1, 9, 3, 11}, {13, 5, 15, 7}, {4, 12, 2, 10}, {16, 8, 14, 6}}};

// The pixels of an unchanged quadrant whose turn comes in this step. Those of them that the wavelet
// coded get a residual.
quadrant_bits pixels_due_residuals(block_state from, block_state to);

// Whether the step counts as a refinement, even if no pixel is left to get a residual.
bool lossless_quality_rises(block_state from, block_state to);

}  // namespace zarko
