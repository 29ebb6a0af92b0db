// Which context each arithmetic-coded decision uses, and how background codes are predicted: what
// an encoder and the decoder must work out alike.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/format/geometry.h"

namespace zarko {

// ---- Block flags

enum block_flag : uint8_t {
  changed,  // the quadrant carries new content
  motion,   // ... which is copied with the slice's motion; nothing else applies
  has_background,
  has_text,
  has_object,
  has_picture,
  background_predicted,  // every background code is the predicted one
  text_single_colour,
  picture_full,  // every pixel is picture, so no mask is coded
};

inline constexpr int block_flag_count = 9;
inline constexpr int contexts_per_block_flag = 16;

class block_flags {
 public:
  constexpr bool operator[](block_flag flag) const { return bits_ >> flag & 1; }
  constexpr void add(block_flag flag, bool value = true) { bits_ |= value << flag; }

  // The quadrant's pixels come from the mask, colour and wavelet coders.
  constexpr bool is_painted() const { return (*this)[changed] && !(*this)[motion]; }

 private:
  uint16_t bits_ = 0;
};

// The flags of the quadrants around the current one. Those that were not coded count as clear.
class block_neighbours {
 public:
  // The three quadrants whose flags are bits 0, 1 and 2 of a context.
  struct selector {
    std::array<block_flags, 3> around;
    int base;

    constexpr int context(block_flag flag) const {
      return flag * contexts_per_block_flag + base + around[0][flag] + 2 * around[1][flag] +
             4 * around[2][flag];
    }
  };

  constexpr selector select(int mb_y, int quadrant) const {
    const int column = 1 + (quadrant & 1);
    const int row = 2 * mb_y + (quadrant >> 1);
    const auto& left = columns_[column - 1];
    if (row > 0) return {{left[row], columns_[column][row - 1], left[row - 1]}, 0};
    // Nothing lies above the strip: take the one below the left neighbour, or the one left of it.
    return {{left[0], quadrant == 0 ? left[1] : columns_[0][0], {}}, top_row_base};
  }

  // Every quadrant of every macroblock that the slice visits, in coding order.
  constexpr void record(int mb_y, int quadrant, block_flags flags) {
    columns_[1 + (quadrant & 1)][2 * mb_y + (quadrant >> 1)] = flags;
  }

  constexpr void next_column() { columns_[0] = columns_[2]; }

 private:
  static constexpr int top_row_base = 8;

  // The right half of the previous macroblock column, and both halves of this one.
  std::array<std::array<block_flags, strip_height / quadrant_size>, 3> columns_{};
};

// ---- Background codes

enum background_code : uint8_t {
  background_new_colour = 0,
  background_as_left = 1,
  background_as_above = 2,
  not_background = 3,
};

// From the codes of the pixels above left, to the left and above.
// clang-format off
inline constexpr std::array<uint8_t, 64> background_predictions{
    1, 1, 1, 1,  1, 1, 2, 1,  2, 1, 2, 3,  2, 3, 2, 3,
    1, 1, 1, 1,  2, 1, 2, 3,  2, 1, 2, 3,  2, 3, 2, 3,
    1, 1, 1, 1,  2, 1, 1, 1,  2, 1, 2, 3,  2, 3, 3, 3,
    1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  2, 1, 2, 3,
};
// clang-format on

constexpr uint8_t predict_background_code(unsigned corner, unsigned left, unsigned top) {
  return background_predictions[16 * corner + 4 * left + top];
}

// Contexts 0 and 1 are for the prediction flags, by the previous flag.
inline constexpr int background_code_context = 2;
inline constexpr int background_context_count = 4;

// What palettes and neighbouring colours start a slice with.
inline constexpr uint32_t initial_colour = 0xFFFFFF;

// ---- Pixel masks

// Each kind of mask has its own contexts and its own history.
enum mask_kind : uint8_t { object_mask = 0, text_mask = 1, combined_mask = 2 };

inline constexpr int mask_kinds = 3;
inline constexpr int contexts_per_mask_kind = 256;

// Each argument holds a row of the mask, running leftwards from bit 0: `left` from the pixel before
// the current one, the other two from the current column.
constexpr unsigned context_2d(int model, uint32_t left, uint32_t above, uint32_t two_above) {
  switch (model) {
    case 0: return left & 1;
    case 1: return (left & 1) + 2 * (above & 3);
    case 2: return (left & 3) + 4 * (above & 3) + 16 * (two_above & 1);
    default: return (left & 3) + 4 * (above & 7) + 32 * (two_above & 3);
  }
}

// For the first row of a strip.
constexpr unsigned context_1d(int model, uint32_t left) { return 128 + (left & (model ? 3 : 1)); }

}  // namespace zarko
