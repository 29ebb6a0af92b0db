// Pointer shapes as the server sends them: the hash that tells a shape already sent, the cache of
// shapes that the client keeps, the trimming of a shape to the size that the client takes, and the
// arrow sent in place of a shape that cannot be. Pure functions and plain values.
//
// Shapes are of two types. Alpha: four bytes a pixel, blue, green, red, alpha. Colour: an AND mask
// of `planes` bits a pixel, then XOR data of `bits_per_pixel`, each row filled out to a whole
// 32-bit word; bits are read from the most significant end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "input/kmp/records.h"
#include "runtime/bytes.h"

namespace zarko::kmp {

inline constexpr size_t ptr_cache_slots = 16;
inline constexpr size_t ptr_cache_slot_size = 8'192;
inline constexpr size_t ptr_bitmap_area_size = 0x20000;
inline constexpr uint16_t default_max_ptr_side = 64;

// Over the 32-bit words in the machine's order; a last partial word is ignored.
uint32_t shape_hash(byte_view bytes);

// What the server remembers of the shapes that the client has stored, least recently used first
// out.
class ptr_cache {
 public:
  void set_capacity(uint16_t capacity) { capacity_ = capacity; }
  uint8_t in_use() const { return in_use_; }
  void clear() { in_use_ = 0; }

  // The slot given to the shape.
  uint8_t insert(uint32_t hash, uint32_t tick);
  // The slot that holds the shape, which now counts as used.
  std::optional<uint8_t> lookup(uint32_t hash, uint32_t tick);

 private:
  struct entry {
    uint32_t hash = 0;
    uint32_t last_use = 0;
  };

  std::array<entry, ptr_cache_slots> entries_{};
  uint16_t capacity_ = 0;
  uint8_t in_use_ = 0;
};

// An arrow, 12 by 20, its hot spot at the tip.
sZUVO_KMP_PTR_SHAPE default_pointer();

// The shape as it is to be sent, its data in `out` (which holds as much as the shape's) or, for a
// shape that cannot be sent, the default pointer. Alpha and the two colour forms with a 1-bit AND
// mask are trimmed of transparent edges and then cut to the largest size, keeping the hot spot;
// another shape goes as it is if it fits, and as the default pointer if not.
sZUVO_KMP_PTR_SHAPE mgmt_kmp_ptr_shape_prepare(const sZUVO_KMP_PTR_SHAPE& shape, uint16_t max_width,
                                               uint16_t max_height, byte_span out);

}  // namespace zarko::kmp
