// Shape-adaptive lifting, on all three components at once.

#include "decoder/tile/masked_lifting.h"

namespace zarko {
namespace {

using wide [[gnu::vector_size(16)]] = int32_t;

constexpr int16_t max_coefficient = 2047;
constexpr unsigned even_samples = 0x5555;
constexpr unsigned odd_samples = 0xAAAA;

// Steps 0 and 1 are the rows and columns of level 1, steps 6 and 7 those of level 4.
constexpr int level_of(int step) { return step / 2 + 1; }

// For each step and each of its lines, the positions of the samples.
using line_positions = std::array<uint8_t, mb_size>;

// Coarser levels fill only part of their table: level 2 has 9 lines of 9 samples, level 4 has 3 of
// 3.
constexpr auto step_lines = [] {
  std::array<std::array<line_positions, mb_size>, 2 * wavelet_levels> table{};
  for (size_t step = 0; step < table.size(); ++step) {
    const int level = level_of(step);
    const along direction = step % 2 == 0 ? along::rows : along::columns;
    for (int line = 0; line < level_lines(level); ++line) {
      for (int i = 0; i < level_lines(level); ++i) {
        table[step][line][i] = static_cast<uint8_t>(level_position(level, direction, line, i));
      }
    }
  }
  return table;
}();

template <typename Visit>
void for_each_bit(unsigned bits, Visit visit) {
  for (; bits != 0; bits &= bits - 1) visit(std::countr_zero(bits));
}

// The cases of one line, each a set of its samples.
struct line_shape {
  line_shape(int step, unsigned present) {
    // At level 1 this drops sample 15, an odd one that has no sample 16 to be predicted from or
    // moved to.
    const unsigned lifted = present & ((1u << level_length(level_of(step))) - 1);
    const unsigned details = lifted & odd_samples;
    smooth = lifted & even_samples;
    // With samples 1, 2 and 3 present, detail 1 is predicted from 2 alone, while 3 lacks its right
    // neighbour and moves to place 4.
    predicted = details & smooth >> 1;
    between = predicted & smooth << 1;
    moved = details & ~predicted;
  }

  unsigned smooth;
  unsigned predicted;  // details that have their right neighbour
  unsigned between;    // ... and their left one too
  unsigned moved;      // the other details
};

class masked_line : line_shape {
 public:
  masked_line(band_store& store, int step, int line, unsigned present)
      : line_shape(step, present),
        store_(store),
        positions_(step_lines[step][line]),
        present_(present) {}

  void forward() {
    // Predictions must come first, since the updates read the finished details. The inverse undoes
    // the two in the opposite order, so that each step sees the same neighbours as here.
    for_each_bit(predicted, [this](int i) { add(i, -prediction(i)); });
    for_each_bit(smooth, [this](int i) { add(i, update(i)); });
    // The target is free, because a detail is moved only when its right neighbour is absent.
    // Coarser levels visit only even places, so the value takes part there.
    for_each_bit(moved, [this](int i) { at(i + 1) = at(i); });
    clamp_coefficients();
  }

  void inverse() {
    for_each_bit(smooth, [this](int i) { add(i, -update(i)); });
    for_each_bit(predicted, [this](int i) { add(i, prediction(i)); });
    for_each_bit(moved, [this](int i) { at(i) = at(i + 1); });
    clamp_coefficients();
  }

 private:
  coefficient& at(int i) { return store_[positions_[i]]; }
  wide value(int i) { return __builtin_convertvector(at(i), wide); }
  void add(int i, wide change) { at(i) = __builtin_convertvector(value(i) + change, coefficient); }

  wide prediction(int detail) {
    // Without a left neighbour the right one counts twice, so the prediction is that sample
    // itself.
    const int left = between >> detail & 1 ? detail - 1 : detail + 1;
    return (value(left) + value(detail + 1)) >> 1;
  }

  wide update(int i) {
    wide sum = wide{} + 2;
    // A detail predicted from this sample alone weighs double. If it is 5 and the right detail is
    // 3, the update is (2 + 10 + 3) >> 2 = 3. Absent or moved details add nothing.
    if (predicted << 1 >> i & 1) sum += between << 1 >> i & 1 ? value(i - 1) : 2 * value(i - 1);
    if (predicted >> (i + 1) & 1) sum += value(i + 1);
    return sum >> 2;
  }

  void clamp_coefficients() {
    for_each_bit(present_, [this](int i) {
      // The fourth lane of the limit is 0, which holds that lane at 0.
      constexpr coefficient high{max_coefficient, max_coefficient, max_coefficient};
      const coefficient capped = at(i) > high ? high : at(i);
      at(i) = capped < -high ? -high : capped;
    });
  }

  band_store& store_;
  const line_positions& positions_;
  unsigned present_;
};

}  // namespace

// Must run before either transform, as both read the masks stored here.
void masked_lifting::propagate_mask(const tile_shape& pixels) {
  tile_shape& shape = coefficient_shape_ = pixels;
  const auto flip = [&shape](int position) {
    shape[position / mb_size] ^= 1 << position % mb_size;
  };
  for (int step = 0; step < steps; ++step) {
    const int lines = level_lines(level_of(step));
    for (int line = 0; line < lines; ++line) {
      const line_positions& positions = step_lines[step][line];
      unsigned present = 0;
      for (int i = 0; i < lines; ++i) present |= unsigned{shape.has(positions[i])} << i;
      // Stored before the flips, so the mask describes the line as the forward step finds it;
      // later steps see the moved samples.
      present_[step][line] = static_cast<uint16_t>(present);
      for_each_bit(line_shape{step, present}.moved, [&](int i) {
        flip(positions[i]);
        flip(positions[i + 1]);
      });
    }
  }
}

void masked_lifting::forward_transform(band_store& store) const {
  for (int step = 0; step < steps; ++step) {
    for (int line = 0; line < level_lines(level_of(step)); ++line) {
      masked_line{store, step, line, present_[step][line]}.forward();
    }
  }
}

void masked_lifting::inverse_transform(band_store& store) const {
  // Runs the steps backwards with the same masks, so each line is split into the same cases as in
  // the forward pass.
  for (int step = steps - 1; step >= 0; --step) {
    for (int line = 0; line < level_lines(level_of(step)); ++line) {
      masked_line{store, step, line, present_[step][line]}.inverse();
    }
  }
}

}  // namespace zarko
