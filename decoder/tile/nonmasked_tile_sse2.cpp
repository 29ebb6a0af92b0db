// The SSE2 form of the non-masked tile. A vector is two entries of the band store, so a lifting
// step works on all three components of two lines at once.

#include "decoder/tile/nonmasked_tile.h"

#include <emmintrin.h>

#include "decoder/tile/lifting.h"

namespace zarko {
namespace {

using lanes [[gnu::vector_size(16)]] = int16_t;

constexpr int samples_per_vector = 8;

template <typename T>
__m128i load_vector(const T& first) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&first));
}

template <typename T>
void store_vector(T& first, __m128i value) {
  _mm_store_si128(reinterpret_cast<__m128i*>(&first), value);
}

__m128i load_two(const band_store& store, int low, int high) {
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadu_si64(&store[low])),
                                       reinterpret_cast<const __m64*>(&store[high])));
}

void store_two(band_store& store, int low, int high, __m128i value) {
  _mm_storeu_si64(&store[low], value);
  _mm_storeh_pi(reinterpret_cast<__m64*>(&store[high]), _mm_castsi128_ps(value));
}

struct sse2_steps {
  template <transform Way, int Level, along Direction>
  static void run(band_store& store) {
    constexpr int length = level_length(Level);
    constexpr bool adjacent = Level == 1 && Direction == along::columns;
    for (int line = 0; line < level_lines(Level); line += 2) {
      // The last of an odd number of lines is its own partner.
      const int partner = std::min(line + 1, level_lines(Level) - 1);
      const int first = level_position(Level, Direction, line, 0);
      const int second = level_position(Level, Direction, partner, 0);

      std::array<lanes, length> y;
#pragma GCC unroll 16
      for (int i = 0; i < length; ++i) {
        const int at = level_position(Level, Direction, 0, i);
        y[i] = lanes(adjacent ? load_vector(store[first + at])
                              : load_two(store, first + at, second + at));
      }
      const auto put = [&](int i) {
        const int at = level_position(Level, Direction, 0, i);
        if (adjacent) {
          store_vector(store[first + at], __m128i(y[i]));
        } else {
          store_two(store, first + at, second + at, __m128i(y[i]));
        }
      };
      // A coarse picture leaves most details 0. Then undoing the update changes nothing, and
      // undoing the prediction sets each odd sample to it, so only the odd samples change.
      if (Way == transform::inverse && all_zero<length>(y)) {
#pragma GCC unroll 8
        for (int i = 1; i < length; i += 2) {
          y[i] = lifting::prediction(y, i);
          put(i);
        }
        continue;
      }
      lift<Way>(y);
#pragma GCC unroll 16
      for (int i = 0; i < length; ++i) put(i);
    }
  }

  // Whether the odd samples are all 0.
  template <int Length>
  static bool all_zero(const std::array<lanes, Length>& y) {
    __m128i details = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int i = 1; i < Length; i += 2) details = _mm_or_si128(details, __m128i(y[i]));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(details, _mm_setzero_si128())) == 0xFFFF;
  }
};

// Each lane's parameter of a conversion: the corners' by component, and the details'.
struct lane_parameters {
  __m128i ll;
  __m128i details;
};

// The parameter of each lane is parameter_of(its planes).
template <typename ParameterOf>
lane_parameters lane_parameters_of(const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                   ParameterOf parameter_of) {
  const auto of = [&](plane_range planes) { return static_cast<int16_t>(parameter_of(planes)); };
  const auto& ll = window.ll;
  return {_mm_setr_epi16(of(ll[0]), of(ll[1]), of(ll[2]), 0,  //
                         of(ll[0]), of(ll[1]), of(ll[2]), 0),
          _mm_set1_epi16(of(window.details))};
}

// The cut keeps the bits of the planes that were received.
lane_parameters held_bits_of(const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  return lane_parameters_of(window, [](plane_range planes) { return planes.held_bits(); });
}

// The rounding that dequantisation adds to each magnitude that is not 0, by lane.
lane_parameters offsets_of(const sZUVO_IMG_DECODER_PLANE_WINDOW& window, uint32_t rounding) {
  return lane_parameters_of(
      window, [rounding](plane_range planes) { return rounding << (planes.end - 1); });
}

// Convert(entries, factors, parameters) applied to the store, one or two entries at a time. The
// details' vectors get the corners wrong, so those are worked out when the conversion starts and
// put back when it is done.
template <auto Convert>
class store_conversion {
 public:
  store_conversion(band_store& store, const band_store& factors, const lane_parameters& parameters)
      : store_(store),
        factors_(factors),
        for_details_(parameters.details),
        upper_(corners(ll_positions[0], ll_positions[1], parameters.ll)),
        lower_(corners(ll_positions[2], ll_positions[3], parameters.ll)) {}

  // Both conversions keep 0 as it is, and a coarse picture has whole rows of it.
  void convert_nonzero_rows() {
    for (int row = 0; row < mb_pixels; row += mb_size) {
      __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
      for (int i = row; i < row + mb_size; i += 2) any = _mm_or_si128(any, load_vector(store_[i]));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) continue;
#pragma GCC unroll 8
      for (int i = row; i < row + mb_size; i += 2) convert_pair(i);
    }
    put_back_corners();
  }

  // After a first build, every other entry is 0. Each is listed once.
  void convert_listed(fresh_coefficients fresh) {
    for (const uint16_t entry : fresh) convert_entry(fresh_position(entry));
    put_back_corners();
  }

 private:
  __m128i corners(int low, int high, __m128i for_ll) const {
    return Convert(load_two(store_, low, high), load_two(factors_, low, high), for_ll);
  }

  // Two entries, from entry i on.
  void convert_pair(int i) {
    store_vector(store_[i],
                 Convert(load_vector(store_[i]), load_vector(factors_[i]), for_details_));
  }

  void convert_entry(int i) {
    _mm_storeu_si64(&store_[i], Convert(_mm_loadu_si64(&store_[i]), _mm_loadu_si64(&factors_[i]),
                                        for_details_));
  }

  void put_back_corners() {
    store_two(store_, ll_positions[0], ll_positions[1], upper_);
    store_two(store_, ll_positions[2], ll_positions[3], lower_);
  }

  band_store& store_;
  const band_store& factors_;
  const __m128i for_details_;
  const __m128i upper_;
  const __m128i lower_;
};

// Each lane of `negative` is 0 or -1.
__m128i negate_where(__m128i negative, __m128i value) {
  return _mm_sub_epi16(_mm_xor_si128(value, negative), negative);
}

__m128i cut(__m128i values, __m128i factors, __m128i held_bits) {
  const __m128i magnitudes = negate_where(_mm_srai_epi16(values, 15), values);
  const __m128i held =
      _mm_and_si128(_mm_mulhi_epu16(_mm_slli_epi16(magnitudes, 1), factors), held_bits);
  const __m128i signs = _mm_slli_epi16(_mm_srli_epi16(values, 15), 15);
  return _mm_or_si128(held, _mm_andnot_si128(_mm_cmpeq_epi16(held, _mm_setzero_si128()), signs));
}

__m128i dequantise(__m128i entries, __m128i factors, __m128i offsets) {
  __m128i sixteenths = _mm_slli_epi16(entries, 4);  // which drops the sign
  sixteenths = _mm_add_epi16(
      sixteenths, _mm_and_si128(_mm_cmpgt_epi16(sixteenths, _mm_setzero_si128()), offsets));
  return negate_where(_mm_srai_epi16(entries, 15),
                      _mm_srli_epi16(_mm_mullo_epi16(sixteenths, factors), 4));
}

}  // namespace

void cSW_CLIENT_NONMASKED_TILE_SSE2::set_band_shifts(const band_shifts& table) {
  cSW_CLIENT_NONMASKED_TILE::set_band_shifts(table);
  for (int position = 0; position < mb_pixels; ++position) {
    for (int k = 0; k < components; ++k) {
      const int shift = quantiser_.shift(position, k);
      const bool usable = shift <= max_band_shift;
      cut_factors_[position][k] = static_cast<int16_t>(usable ? 0x8000 >> shift : 0);
      scale_factors_[position][k] = static_cast<int16_t>(usable ? 1 << shift : 0);
    }
  }
}

void cSW_CLIENT_NONMASKED_TILE_SSE2::scale_quant_coefs(
    const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  store_conversion<cut>{store_, cut_factors_, held_bits_of(window)}.convert_nonzero_rows();
}

void cSW_CLIENT_NONMASKED_TILE_SSE2::inv_scale_quant_coefs(
    const sZUVO_IMG_DECODER_PLANE_WINDOW& window) {
  store_conversion<dequantise>{store_, scale_factors_, offsets_of(window, config_.rounding)}
      .convert_nonzero_rows();
}

void cSW_CLIENT_NONMASKED_TILE_SSE2::inv_scale_quant_new_coefs(
    const sZUVO_IMG_DECODER_PLANE_WINDOW& window, fresh_coefficients fresh) {
  store_conversion<dequantise>{store_, scale_factors_, offsets_of(window, config_.rounding)}
      .convert_listed(fresh);
}

void cSW_CLIENT_NONMASKED_TILE_SSE2::forward_transform(const sample_planes& samples) {
  for (int i = 0; i < mb_pixels; i += samples_per_vector) {
    const auto interleave = [&](int at, __m128i y_cb, __m128i cr_0) {
      store_vector(store_[at], _mm_unpacklo_epi32(y_cb, cr_0));
      store_vector(store_[at + 2], _mm_unpackhi_epi32(y_cb, cr_0));
    };
    const __m128i y = load_vector(samples[0][i]);
    const __m128i cb = load_vector(samples[1][i]);
    const __m128i cr = load_vector(samples[2][i]);
    interleave(i, _mm_unpacklo_epi16(y, cb), _mm_unpacklo_epi16(cr, _mm_setzero_si128()));
    interleave(i + 4, _mm_unpackhi_epi16(y, cb), _mm_unpackhi_epi16(cr, _mm_setzero_si128()));
  }
  lift_levels<sse2_steps, transform::forward>(store_);
}

void cSW_CLIENT_NONMASKED_TILE_SSE2::inverse_transform(sample_planes& samples) {
  lift_levels<sse2_steps, transform::inverse>(store_);

  struct four_entries {
    __m128i y_cb;
    __m128i cr_0;
  };
  const auto separate = [this](int at) {
    const __m128i even = _mm_unpacklo_epi16(load_vector(store_[at]), load_vector(store_[at + 2]));
    const __m128i odd = _mm_unpackhi_epi16(load_vector(store_[at]), load_vector(store_[at + 2]));
    return four_entries{_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd)};
  };
  for (int i = 0; i < mb_pixels; i += samples_per_vector) {
    const four_entries left = separate(i);
    const four_entries right = separate(i + 4);
    store_vector(samples[0][i], _mm_unpacklo_epi64(left.y_cb, right.y_cb));
    store_vector(samples[1][i], _mm_unpackhi_epi64(left.y_cb, right.y_cb));
    store_vector(samples[2][i], _mm_unpacklo_epi64(left.cr_0, right.cr_0));
  }
}

}  // namespace zarko
