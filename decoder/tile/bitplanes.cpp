// Decoding the bit-plane code. This is where a photograph spends most of its time, so the three
// components of a coefficient are handled as one 64-bit word, without a branch on their values.

#include "decoder/tile/bitplanes.h"

#include <algorithm>
#include <bit>

namespace zarko {
namespace {

static_assert(std::endian::native == std::endian::little, "component 0 is a word's lowest lane");

constexpr int lane_bits = 16;
constexpr uint64_t in_each_lane = 0x0000'0001'0001'0001;
constexpr uint64_t sign_bits = lane_sign * in_each_lane;
constexpr uint64_t magnitude_bits = lane_magnitude * in_each_lane;

// ---- Counts

// The counts of one component among the children of a node.
struct sZUVO_IMG_DECODER_RUN_STATE {
  int top = -1;   // children with a larger count are settled; so all are, until a start succeeds
  int low = 0;    // counts below this are not told apart
  int plane = 0;  // the largest count among the open children
  bool lone = false;  // only one is open, so it has that count
};

sZUVO_IMG_DECODER_RUN_STATE sw_client_zero_run_start(plane_range planes, int cap, int open_children,
                                                     cSW_CLIENT_REVERSE_FIFO& fifo) {
  const int top = std::min(planes.start, cap);
  if (open_children == 0 || top < planes.end) return {};
  const int plane = top - static_cast<int>(fifo.read_run(top - planes.end + 1));
  if (plane < planes.end) return {};
  return {top, planes.end, plane, open_children == 1};
}

// A first build starts from 0, and decodes no count above its start: every child is open.
template <bool FirstBuild>
void sw_client_zero_run_next(const sZUVO_IMG_DECODER_RUN_STATE& run, uint8_t& count,
                             cSW_CLIENT_REVERSE_FIFO& fifo) {
  if (!FirstBuild && count > run.top) return;
  const int fewer = run.lone ? 0 : static_cast<int>(fifo.read_run(run.plane - run.low + 1));
  const int plane = run.plane - fewer;
  count = static_cast<uint8_t>(plane >= run.low ? plane : count);
}

// Counts and starts lie below 128, so that a byte of (start | 128) - count keeps its top bit
// exactly when count <= start, and no byte borrows from the next.
constexpr uint32_t top_of_each_byte = 0x8080'8080;
constexpr int largest_byte_start = 127;  // any larger start holds every count

// How many children are still open, for each component in its own byte.
template <bool FirstBuild>
uint32_t open_children(const short_list& children, const component_planes& planes,
                       const tree_counts& counts) {
  if (FirstBuild) return children.size() * 0x0001'0101u;
  uint32_t starts = top_of_each_byte;
  for (int k = 0; k < components; ++k) {
    starts |= static_cast<uint32_t>(std::min(planes[k].start, largest_byte_start)) << 8 * k;
  }
  uint32_t open = 0;
  for (const uint8_t child : children) {
    open += (starts - std::bit_cast<uint32_t>(counts[child])) >> 7 & 0x0101'0101;
  }
  return open;
}

template <bool FirstBuild>
void decode_children(const short_list& children, const component_planes& planes, plane_counts caps,
                     tree_counts& counts, cSW_CLIENT_REVERSE_FIFO& fifo) {
  const uint32_t open = open_children<FirstBuild>(children, planes, counts);
  std::array<sZUVO_IMG_DECODER_RUN_STATE, components> runs;
  unsigned started = 0;
  for (int k = 0; k < components; ++k) {
    runs[k] = sw_client_zero_run_start(planes[k], caps[k], open >> 8 * k & 0xFF, fifo);
    started |= (runs[k].top >= 0) << k;
  }
  // A component whose run did not start reads nothing for any child, so the children's loop is
  // made for each set of those that did.
  const auto next_for_each_child = [&]<unsigned Started>() {
    for (const uint8_t child : children) {
      for (int k = 0; k < components; ++k) {
        if (Started >> k & 1) {
          sw_client_zero_run_next<FirstBuild>(runs[k], counts[child][k], fifo);
        }
      }
    }
  };
  switch (started) {
    case 0: return;
    case 1: return next_for_each_child.template operator()<1>();
    case 2: return next_for_each_child.template operator()<2>();
    case 3: return next_for_each_child.template operator()<3>();
    case 4: return next_for_each_child.template operator()<4>();
    case 5: return next_for_each_child.template operator()<5>();
    case 6: return next_for_each_child.template operator()<6>();
    default: return next_for_each_child.template operator()<7>();
  }
}

bool is_zero(plane_counts counts) { return std::bit_cast<uint32_t>(counts) == 0; }

template <bool FirstBuild>
void decode_significance(const coefficient_tree& tree, const component_planes& ll,
                         const component_planes& details, const plane_caps& caps,
                         tree_counts& counts, cSW_CLIENT_REVERSE_FIFO& fifo) {
  // The two top nodes are each coded as an only child.
  const auto decode_top = [&](int node, const component_planes& planes, plane_counts cap) {
    short_list only_child;
    if (tree[node].coded()) only_child.add(node);
    decode_children<FirstBuild>(only_child, planes, cap, counts, fifo);
  };
  decode_top(root_node, details, caps.details);
  decode_top(ll_node, ll, caps.ll);
  for (int node = root_node; node < tree_inner_nodes; ++node) {
    if (is_zero(counts[node])) continue;
    decode_children<FirstBuild>(tree[node].children, details, counts[node], counts, fifo);
  }
}

// ---- Magnitudes and signs

// The lanes of a word whose magnitude is not 0, as their sign bits.
uint64_t nonzero_lanes(uint64_t magnitudes) { return (magnitudes + magnitude_bits) & sign_bits; }

// The three sign bits of a word, side by side.
unsigned gather_lanes(uint64_t signs) {
  constexpr uint64_t to_the_top = 1ull << (61 - 15) | 1ull << (62 - 31) | 1ull << (63 - 47);
  return static_cast<unsigned>(signs * to_the_top >> 61);
}

// For each set of lanes: how many they are, and where the next bits of the stream go.
struct sign_spread {
  std::array<uint64_t, 1 << components> signs;
  uint32_t bits;
};

constexpr auto sign_spreads = [] {
  std::array<sign_spread, 1 << components> table{};
  for (unsigned lanes = 0; lanes < table.size(); ++lanes) {
    sign_spread& spread = table[lanes];
    for (int k = 0; k < components; ++k) {
      if (!(lanes >> k & 1)) continue;
      for (unsigned next = 0; next < spread.signs.size(); ++next) {
        if (next >> spread.bits & 1) spread.signs[next] |= uint64_t{lane_sign} << lane_bits * k;
      }
      ++spread.bits;
    }
  }
  return table;
}();

// The coefficients that have lanes waiting for a sign are listed with those lanes in the upper
// byte and the position in the lower.

// Gives the new end of the sign list.
template <bool FirstBuild>
uint16_t* read_group_bits(const short_list& members, const component_planes& planes,
                          plane_counts counts, cSW_CLIENT_REVERSE_FIFO& fifo, band_store& store,
                          uint16_t* waiting) {
  // Each component's field moves from its place in the stream up to its planes in its lane.
  std::array<uint32_t, components> shift;
  std::array<uint64_t, components> mask;
  uint32_t total = 0;
  for (int k = 0; k < components; ++k) {
    const int low_plane = planes[k].end - 1;
    const int bits = std::max(std::min<int>(counts[k], planes[k].start) - low_plane, 0);
    const int place = lane_bits * k + low_plane;
    shift[k] = place - total;
    mask[k] = ((uint64_t{1} << bits) - 1) << place;
    total += bits;
  }

  // The member's fields are the lowest `total` bits of the word.
  const auto add_member = [&](uint8_t position, uint64_t word) {
    const uint64_t added =
        (word << shift[0] & mask[0]) | (word << shift[1] & mask[1]) | (word << shift[2] & mask[2]);
    const uint64_t held = FirstBuild ? 0 : std::bit_cast<uint64_t>(store[position]);
    store[position] = std::bit_cast<coefficient>(held | added);

    const uint64_t fresh = nonzero_lanes(added) & ~nonzero_lanes(held & magnitude_bits);
    *waiting = fresh_coefficient(gather_lanes(fresh), position);
    waiting += fresh != 0;
  };

  // Most groups fit in one read of the FIFO.
  const uint32_t group_bits = total * members.size();
  if (group_bits <= bit_fifo::max_read_bits) {
    uint64_t word = fifo.peek(group_bits);
    fifo.skip(group_bits);
    for (const uint8_t position : members) {
      add_member(position, word);
      word >>= total;
    }
    return waiting;
  }
  for (const uint8_t position : members) {
    add_member(position, fifo.peek(total));
    fifo.skip(total);
  }
  return waiting;
}

void decode_sign_bits(std::span<const uint16_t> waiting, cSW_CLIENT_REVERSE_FIFO& fifo,
                      band_store& store) {
  for (const uint16_t entry : waiting) {
    const sign_spread& spread = sign_spreads[fresh_lanes(entry)];
    const uint64_t signs = spread.signs[fifo.peek(components) % spread.signs.size()];
    fifo.skip(spread.bits);
    store[fresh_position(entry)] |= std::bit_cast<coefficient>(signs);
  }
}

template <bool FirstBuild>
fresh_coefficients decode_refinement_bits(const coefficient_tree& tree, const component_planes& ll,
                                          const component_planes& details,
                                          const tree_counts& counts, cSW_CLIENT_REVERSE_FIFO& fifo,
                                          band_store& store, fresh_list& waiting) {
  uint16_t* end = read_group_bits<FirstBuild>(tree[ll_node].members, ll, counts[ll_node], fifo,
                                              store, waiting.data());
  // Below a node whose counts are all 0 every count is 0, so only the children of the others are
  // looked at. The tree is numbered breadth first, so a walk in that order meets its nodes in the
  // order of their groups in the stream.
  std::array<uint8_t, tree_nodes> due;
  int due_count = 0;
  due[due_count] = root_node;
  due_count += !is_zero(counts[root_node]);
  for (int i = 0; i < due_count; ++i) {
    const tree_node& node = tree[due[i]];
    end = read_group_bits<FirstBuild>(node.members, details, counts[due[i]], fifo, store, end);
    for (const uint8_t child : node.children) {
      due[due_count] = child;
      due_count += !is_zero(counts[child]);
    }
  }
  decode_sign_bits({waiting.data(), end}, fifo, store);
  return {waiting.data(), end};
}

}  // namespace

tree_counts count_bitplanes(const coefficient_tree& tree, const band_store& store) {
  tree_counts counts;
  std::array<coefficient, tree_nodes> below;  // every magnitude under the node, ORed together
  for (int node = tree_nodes - 1; node >= 0; --node) {
    coefficient all{};
    for (const uint8_t position : tree[node].members) all |= store[position];
    for (const uint8_t child : tree[node].children) all |= below[child];
    below[node] = all;
    const auto count = [all](int k) {
      return static_cast<uint8_t>(std::bit_width(unsigned(all[k] & lane_magnitude)));
    };
    counts[node] = {count(0), count(1), count(2)};
  }
  return counts;
}

[[gnu::flatten]] fresh_coefficients decode_bitplanes(const coefficient_tree& tree,
                                                     const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                                     const plane_caps& caps, bool first_build,
                                                     cSW_CLIENT_REVERSE_FIFO& fifo,
                                                     band_store& store, fresh_list& room) {
  const component_planes details{window.details, window.details, window.details};
  const auto pass = [&]<bool FirstBuild>() {
    tree_counts counts = FirstBuild ? tree_counts{} : count_bitplanes(tree, store);
    decode_significance<FirstBuild>(tree, window.ll, details, caps, counts, fifo);
    return decode_refinement_bits<FirstBuild>(tree, window.ll, details, counts, fifo, store, room);
  };
  return first_build ? pass.operator()<true>() : pass.operator()<false>();
}

}  // namespace zarko
