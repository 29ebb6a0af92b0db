// Where a macroblock's wavelet coefficients lie, and the order in which they are coded.
//
// The transform is laid out on a lattice of 17 x 17 points, so that every level has a sample at
// both ends. Pixel 15 of a row or column stands at point 16, and point 15 is empty. Coefficients
// stay in place, each at the `position` (16 * y + x) of the pixel that it came from.
//
// Each coefficient of levels 4 to 2 has up to four children on the next finer level. Those children
// are a group, and their parent a node of the plane-count tree. Groups are coded in the order of
// their nodes: the four corners (the LL band), the five coefficients of level 4, then the children
// of each coefficient in the order in which it was coded itself.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "decoder/format/geometry.h"

namespace zarko {

inline constexpr int wavelet_levels = 4;

// A position's three components, and a fourth lane that stays 0.
using coefficient [[gnu::vector_size(8)]] = int16_t;
struct alignas(16) band_store : std::array<coefficient, mb_pixels> {};

// The coefficients that a pass made non-zero, each as (lanes << 8) | position, where lanes are
// those that became non-zero. After a first build they are all the coefficients that are not 0.
using fresh_coefficients = std::span<const uint16_t>;
inline constexpr int fresh_position_bits = 8;

constexpr uint16_t fresh_coefficient(unsigned lanes, int position) {
  return static_cast<uint16_t>(lanes << fresh_position_bits | position);
}
constexpr int fresh_position(uint16_t entry) { return entry & ((1 << fresh_position_bits) - 1); }
constexpr unsigned fresh_lanes(uint16_t entry) { return entry >> fresh_position_bits; }

inline coefficient samples_at(const sample_planes& samples, int position) {
  return coefficient{samples[0][position], samples[1][position], samples[2][position], 0};
}

inline void set_samples_at(sample_planes& samples, int position, coefficient values) {
  for (int k = 0; k < components; ++k) samples[k][position] = values[k];
}

// ---- Levels: 1 is the finest

// A level works on this many rows and columns ...
constexpr int level_lines(int level) { return level == 1 ? mb_size : (mb_size >> (level - 1)) + 1; }

// ... and lifts this many samples of each, since level 1 passes pixel 15 through.
constexpr int level_length(int level) { return level == 1 ? mb_size - 1 : level_lines(level); }

// The pixel row or column of the level's i-th.
constexpr int level_index(int level, int i) { return std::min(i << (level - 1), mb_size - 1); }

enum class along { rows, columns };

// The i-th sample of one of the level's lines.
constexpr int level_position(int level, along direction, int line, int i) {
  const int across = level_index(level, line);
  const int at = level_index(level, i);
  return direction == along::rows ? mb_size * across + at : mb_size * at + across;
}

// ---- Bands

struct lattice_point {
  int x = 0;
  int y = 0;

  static constexpr lattice_point of(int position) {
    const auto coordinate = [](int pixel) { return pixel == mb_size - 1 ? mb_size : pixel; };
    return {coordinate(position % mb_size), coordinate(position / mb_size)};
  }

  constexpr bool is_empty() const { return x == mb_size - 1 || y == mb_size - 1; }
  constexpr int position() const {
    return mb_size * std::min(y, mb_size - 1) + std::min(x, mb_size - 1);
  }

  // The spacing of the point's level: 1, 2, 4 or 8, and 16 for a corner.
  constexpr int step() const { return 1 << std::countr_zero(unsigned(x | y | mb_size)); }
};

inline constexpr std::array<uint8_t, 4> ll_positions{0, 15, 240, 255};

constexpr bool is_ll(int position) { return lattice_point::of(position).step() == mb_size; }

// The byte of the band-shift table for a coefficient. The table has LL's luma and chroma shifts;
// then, for horizontal, vertical and diagonal detail in turn, luma and chroma for levels 4 to 1.
constexpr int band_shift_index(int position, int component) {
  const int chroma = component != 0;
  if (is_ll(position)) return chroma;
  const lattice_point point = lattice_point::of(position);
  const int step = point.step();
  const int orientation = !(point.y & step) ? 0 : !(point.x & step) ? 1 : 2;
  return 2 + 8 * orientation + 4 * chroma + wavelet_levels - std::bit_width(unsigned(step));
}

// ---- The tree

class short_list {
 public:
  constexpr void add(int value) { values_[size_++] = static_cast<uint8_t>(value); }

  constexpr const uint8_t* begin() const { return values_.data(); }
  constexpr const uint8_t* end() const { return begin() + size_; }
  constexpr uint8_t size() const { return size_; }

 private:
  std::array<uint8_t, 5> values_{};
  uint8_t size_ = 0;
};

struct tree_node {
  short_list members;   // the positions of its group
  short_list children;  // the nodes of those positions

  constexpr bool coded() const { return members.size() != 0 || children.size() != 0; }
};

inline constexpr int ll_node = 0;
inline constexpr int root_node = 1;
inline constexpr int tree_nodes = 79;
inline constexpr int tree_inner_nodes = 23;  // the later ones have no children

using coefficient_tree = std::array<tree_node, tree_nodes>;

constexpr coefficient_tree init_layout() {
  coefficient_tree tree{};
  std::array<lattice_point, tree_nodes> points{};
  int nodes = root_node + 1;
  const auto add = [&](int node, int x, int y) {
    const lattice_point point{x, y};
    if (x > mb_size || y > mb_size || point.is_empty()) return;
    tree[node].members.add(point.position());
    if (point.step() == 1) return;
    points[nodes] = point;
    tree[node].children.add(nodes++);
  };

  for (const uint8_t position : ll_positions) tree[ll_node].members.add(position);
  for (const auto& [x, y] : {lattice_point{8, 0}, {8, 16}, {0, 8}, {16, 8}, {8, 8}}) {
    add(root_node, x, y);
  }
  for (int node = root_node + 1; node < tree_nodes; ++node) {
    const auto [x, y] = points[node];
    const int step = points[node].step();
    for (const int outer : {0, 1}) {
      for (const int inner : {-step / 2, step / 2}) {
        if (!(y & step)) {
          add(node, x + inner, y + outer * step);
        } else if (!(x & step)) {
          add(node, x + outer * step, y + inner);
        } else {
          add(node, x - step / 2 + outer * step, y + inner);
        }
      }
    }
  }
  return tree;
}

// Of a macroblock whose pixels all take part.
inline constexpr coefficient_tree full_tree = init_layout();

// A set of positions: bit x of word y.
struct tile_shape : std::array<uint16_t, mb_size> {
  constexpr bool has(int position) const {
    return (*this)[position / mb_size] >> position % mb_size & 1;
  }
};

constexpr tile_shape shape_of(const mb_bits& pixels) {
  tile_shape shape{};
  for (int q = 0; q < mb_quadrants; ++q) {
    for (int y = 0; y < quadrant_size; ++y) {
      shape[quadrant_y(q) + y] |= (pixels[q] >> quadrant_size * y & 0xFF) << quadrant_x(q);
    }
  }
  return shape;
}

// The tree without the coefficients outside a shape, and without the nodes that leaves empty.
constexpr coefficient_tree mark_coded_groups(const tile_shape& coefficients) {
  coefficient_tree tree{};
  for (int node = tree_nodes - 1; node >= 0; --node) {
    for (const uint8_t position : full_tree[node].members) {
      if (coefficients.has(position)) tree[node].members.add(position);
    }
    for (const uint8_t child : full_tree[node].children) {
      if (tree[child].coded()) tree[node].children.add(child);
    }
  }
  return tree;
}

}  // namespace zarko
