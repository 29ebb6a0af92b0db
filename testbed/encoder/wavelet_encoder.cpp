// The forward colour transform, and the writing side of decoder/tile/bitplanes.h.

#include "testbed/encoder/wavelet_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "decoder/reconstruct/colour.h"
#include "decoder/tile/bitplanes.h"

namespace zarko::testbed {
namespace {

constexpr int max_safe_coefficient = 1023;

// The decoder's conversion undoes this exactly when both colour scales are 64.
coefficient to_samples(uint32_t pixel) {
  const int red = pixel >> red_shift & 0xFF;
  const int green = pixel >> green_shift & 0xFF;
  const int blue = pixel >> blue_shift & 0xFF;
  // This and the next division round to nearest by adding half the divisor. Luma runs from -255 to
  // 255: white gives 426 here, then 56125 / 110 = 510, less 255. White and black both come out
  // with chroma -1.
  const int others = (77 * red + 30 * blue + 32) >> 6;
  const int luma = (128 * green + 55 * others + 55) / 110 - 255;
  const auto chroma = [luma](int level) { return static_cast<int16_t>(2 * level - luma - 256); };
  return coefficient{static_cast<int16_t>(luma), chroma(blue), chroma(red), 0};
}

// The window of the pass after this one, as far as it says which planes are held.
sZUVO_IMG_DECODER_PLANE_WINDOW following(sZUVO_IMG_DECODER_PLANE_WINDOW window) {
  // Once a window that ends at plane 3 is written, planes 3 and up are held, so the next one
  // starts at 2. The end is left as it was and means nothing here.
  for (plane_range& planes : window.ll) planes.start = planes.end - 1;
  window.details.start = window.details.end - 1;
  return window;
}

// Takes the decoder from one store of signs and magnitudes to the next.
class pass_writer {
 public:
  pass_writer(const coefficient_tree& tree, const band_store& before, const band_store& after,
              bit_writer& out)
      : tree_(tree),
        before_(before),
        after_(after),
        held_(count_bitplanes(tree, before)),
        counts_(count_bitplanes(tree, after)),
        out_(out) {}

  // Counts come first, because a node's own count caps those of its children, then the magnitude
  // bits, and last the signs.
  void write(const sZUVO_IMG_DECODER_PLANE_WINDOW& window, const plane_caps& caps) {
    const component_planes details{window.details, window.details, window.details};
    put_top_counts(root_node, details, caps.details);
    put_top_counts(ll_node, window.ll, caps.ll);
    for (int node = root_node; node < tree_inner_nodes; ++node) {
      put_counts(tree_[node].children, details, counts_[node]);
    }
    for (int node = 0; node < tree_nodes; ++node) {
      if (counts_[node] != plane_counts{}) put_group(node, node == ll_node ? window.ll : details);
    }
    for (const bool negative : std::span{signs_.data(), sign_count_}) out_.put(negative, 1);
  }

 private:
  void put_top_counts(int node, const component_planes& planes, plane_counts caps) {
    short_list only_child;
    if (tree_[node].coded()) only_child.add(node);
    put_counts(only_child, planes, caps);
  }

  // First the largest count among the children that held nothing, then each of theirs.
  void put_counts(const short_list& children, const component_planes& planes, plane_counts caps) {
    const auto put_count = [&](int count, int most, int k) {
      // The run is how far the count lies below its bound: 4 under a bound of 6 gives 2. With the
      // window's end at 3, the second argument is 4, for planes 6 to 3.
      out_.put_run(most - count, most - planes[k].end + 1);
    };
    std::array<int, components> open{};
    std::array<int, components> largest{};
    for (int k = 0; k < components; ++k) {
      for (const uint8_t child : children) {
        if (held_[child][k] != 0) continue;
        ++open[k];
        largest[k] = std::max<int>(largest[k], counts_[child][k]);
      }
      // A child that held nothing cannot have a plane above the window's start, nor more than the
      // cap. If that bound lies below the window's end, this pass has no count to write.
      const int top = std::min<int>(planes[k].start, caps[k]);
      if (open[k] > 0 && top >= planes[k].end) put_count(largest[k], top, k);
    }
    for (const uint8_t child : children) {
      for (int k = 0; k < components; ++k) {
        // A single open child has its count in the largest already, and a largest of zero settles
        // all of them.
        if (open[k] > 1 && largest[k] > 0 && held_[child][k] == 0) {
          put_count(counts_[child][k], largest[k], k);
        }
      }
    }
  }

  void put_group(int node, const component_planes& planes) {
    for (const uint8_t position : tree_[node].members) {
      for (int k = 0; k < components; ++k) {
        const int low_plane = planes[k].end - 1;
        // Planes count from 1, so plane p is bit p - 1. With a start of 5, an end of 3 and a group
        // count of 4, low_plane is 2 and two bits go out, bits 2 and 3 of the magnitude.
        const int bits = std::min<int>(counts_[node][k], planes[k].start) - low_plane;
        if (bits <= 0) continue;
        const int16_t lane = after_[position][k];
        out_.put_lowest_first((lane & lane_magnitude) >> low_plane, bits);
        // A sign goes out once, in the pass that first makes the coefficient nonzero.
        if (lane != 0 && before_[position][k] == 0) signs_[sign_count_++] = lane < 0;
      }
    }
  }

  const coefficient_tree& tree_;
  const band_store& before_;
  const band_store& after_;
  const tree_counts held_;
  const tree_counts counts_;
  bit_writer& out_;
  std::array<bool, components * mb_pixels> signs_;
  size_t sign_count_ = 0;
};

}  // namespace

wavelet_encoder::wavelet_encoder(const coding_parameters& config) : config_(config), tile_(config) {
  tile_.set_band_shifts(config.band_shift_table);
}

void wavelet_encoder::load(const pixel_block& pixels, const mb_bits& inside) {
  if (inside != shape_) {
    shape_ = inside;
    lifting_ = masked_lifting{shape_of(inside)};
    tree_ = mark_coded_groups(lifting_.coefficient_shape());
  }
  std::ranges::transform(pixels, coefficients_.begin(), to_samples);
  if (is_whole(inside)) {
    sample_planes samples;
    for (int i = 0; i < mb_pixels; ++i) set_samples_at(samples, i, coefficients_[i]);
    tile_.forward_transform(samples);
    coefficients_ = tile_.coefficients();
    return;
  }
  lifting_.forward_transform(coefficients_);
  for (int i = 0; i < mb_pixels; ++i) {
    // in_range looks at every entry, so whatever lies outside the shape must be zero.
    if (!lifting_.coefficient_shape().has(i)) coefficients_[i] = coefficient{};
  }
}

bool wavelet_encoder::in_range() const {
  return std::ranges::all_of(coefficients_, [](coefficient entry) {
    // The limit is all ones in binary, so the OR of the three magnitudes passes exactly when each
    // of them does.
    return (std::abs(entry[0]) | std::abs(entry[1]) | std::abs(entry[2])) <= max_safe_coefficient;
  });
}

// Starts from the full coefficients each time, because the scaling works in place on the tile's
// own store. The result is a copy, so put_pass can hold two cuts at once.
band_store wavelet_encoder::cut_to(const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  tile_.coefficients() = coefficients_;
  tile_.scale_quant_coefs(window);
  return tile_.coefficients();
}

void wavelet_encoder::put_pass(const sZUVO_IMG_DECODER_PLANE_WINDOW& window, bit_writer& out) {
  const band_store before = cut_to(window);
  const band_store after = cut_to(following(window));
  pass_writer{tree_, before, after, out}.write(window, configured_caps(config_));
}

pixel_block wavelet_encoder::best_pixels() {
  constexpr sZUVO_IMG_DECODER_PLANE_WINDOW all_held{};
  cut_to(all_held);
  tile_.inv_scale_quant_coefs(all_held);

  sample_planes samples;
  if (is_whole(shape_)) {
    tile_.inverse_transform(samples);
  } else {
    lifting_.inverse_transform(tile_.coefficients());
    for (int i = 0; i < mb_pixels; ++i) set_samples_at(samples, i, tile_.coefficients()[i]);
  }
  pixel_block pixels;
  convert_block_sse2(samples, colour_scales::of(config_), pixels);
  return pixels;
}

// The residual is what must be added to the shown level, modulo 256: shown 10 and exact 250 give
// -16.
void residual_encoder::encode(uint32_t shown, uint32_t exact) {
  for (const int shift : {blue_shift, green_shift, red_shift}) {
    // The sum wraps round, so -127 to 128 reach every level.
    const int residual = -static_cast<int8_t>((shown >> shift) - (exact >> shift));
    // Signs interleave: 0, 1, -1 and 2 become 0, 1, 2 and 3, and 128 becomes 255.
    out_.put_rice(residual > 0 ? 2 * residual - 1 : -2 * residual, rice_.parameter());
    // After the write, so the parameter for each value depends only on residuals already coded.
    rice_.update(residual);
  }
}

}  // namespace zarko::testbed
