// The adaptive parts of the variable-length codes: the move-to-front lists behind the palettes, and
// the Rice parameter of the lossless residuals.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace zarko {

// The values stay where they are; their order is a word of 4-bit indices, so that moving one to the
// front takes no loop and no branch.
template <typename T, unsigned Size>
class move_to_front_list {
  static_assert(Size < 16);

 public:
  static constexpr unsigned size = Size;

  constexpr explicit move_to_front_list(T initial) { values_.fill(initial); }

  constexpr T operator[](unsigned rank) const { return values_[slot(rank)]; }

  constexpr std::optional<unsigned> find(T value) const {
    for (unsigned rank = 0; rank < Size; ++rank) {
      if ((*this)[rank] == value) return rank;
    }
    return std::nullopt;
  }

  constexpr T move_to_front(unsigned rank) {
    const unsigned moved = slot(rank);
    // rank < Size, as find() gives; the analyser loses that on the way.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    const uint64_t before = (uint64_t{1} << 4 * rank) - 1;
    order_ = (order_ & ~before << 4) | (order_ & before) << 4 | moved;
    return values_[moved];
  }

  // The last value makes room.
  constexpr T push(T value) {
    move_to_front(Size - 1);
    return values_[slot(0)] = value;
  }

 private:
  constexpr unsigned slot(unsigned rank) const { return order_ >> 4 * rank & 15; }

  std::array<T, Size> values_{};
  uint64_t order_ = 0xFEDCBA9876543210;
};

// A palette has 15 code values. Those that are not listed here name its colours, in order.
inline constexpr uint32_t palette_codes = 15;
inline constexpr uint32_t palette_new_colour = 2;
inline constexpr uint32_t palette_reference_colour = 3;  // not in the background's palette

using colour_list = move_to_front_list<uint32_t, palette_codes - 2>;
using background_colour_list = move_to_front_list<uint32_t, palette_codes - 1>;
using level_list = move_to_front_list<uint8_t, palette_codes>;

// A Rice code with this many zeros is an escape: the value follows in 8 bits.
inline constexpr uint32_t rice_escape_prefix = 7;
inline constexpr uint32_t rice_escape_bits = 8;
inline constexpr uint32_t max_rice_parameter = 16;

// Code values 0, 1, 2, 3, ... are the residuals 0, 1, -1, 2, ...
constexpr int32_t map_signed(uint32_t code) {
  const auto value = static_cast<int32_t>(code - (code >> 8));
  return value & 1 ? (value + 1) / 2 : -(value / 2);
}

// The smallest parameter at which `count` values cover `sum`. A sum above 0 has a count above 0.
constexpr uint32_t rice_parameter(int32_t count, int32_t sum) {
  uint32_t parameter = 0;
  while ((int64_t{count} << parameter) < sum) ++parameter;
  return parameter;
}

// Follows the size of the recent residuals, two values late.
class adaptive_rice {
 public:
  constexpr uint32_t parameter() const { return k_now_; }

  void update(int32_t residual) {
    k_now_ = k_next_;
    k_next_ = rice_parameter(residual_count_, residual_sum_);
    ++residual_count_;
    residual_sum_ += std::abs(residual);
    if (residual_count_ >= window || residual_sum_ >= window || k_now_ >= large_parameter) halve();
  }

 private:
  static constexpr int32_t window = 128;
  static constexpr uint32_t large_parameter = 6;

  constexpr void halve() {
    residual_sum_ >>= 1;
    if (residual_count_ != 1) residual_count_ >>= 1;
  }

  int32_t residual_count_ = 0;
  int32_t residual_sum_ = 0;
  uint32_t k_now_ = 0;
  uint32_t k_next_ = 0;
};

}  // namespace zarko
