// The server role's pointer shapes: their hash, the cache of what the client keeps, and cropping.
#include "input/kmp/pointer_shape.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

// The bytes written out as to_hex writes them.
std::string hex_text(std::string_view digits) { return to_hex(hex(digits)); }

using namespace kmp;

constexpr uint32_t opaque_black = 0xFF000000;

// An alpha shape of the given size, every pixel the colour.
struct alpha_shape {
  sZUVO_KMP_PTR_SHAPE outline;
  std::vector<uint32_t> pixels;

  alpha_shape(uint8_t width, uint8_t height, uint32_t colour, uint8_t hot_x = 0, uint8_t hot_y = 0)
      : outline{.type = kmp_shape_alpha,
                .hot_x = hot_x,
                .hot_y = hot_y,
                .width = width,
                .height = height},
        pixels(size_t{width} * height, colour) {}

  uint32_t& at(int x, int y) { return pixels[size_t(y) * outline.width + x]; }
  sZUVO_KMP_PTR_SHAPE shape() const {
    sZUVO_KMP_PTR_SHAPE with_data = outline;
    with_data.data = {reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size() * 4};
    return with_data;
  }
};

struct prepared {
  bytes out = bytes(ptr_bitmap_area_size);
  sZUVO_KMP_PTR_SHAPE shape;

  prepared(const sZUVO_KMP_PTR_SHAPE& from, uint16_t max = 64)
      : shape{mgmt_kmp_ptr_shape_prepare(from, max, max, out)} {}
  bool is_default() const { return shape.data.data() == default_pointer().data.data(); }
};

TEST(pointer_shapes, hash_whole_words_in_the_machines_order) {
  EXPECT_EQ(shape_hash({}), 0x811C9DC5u);
  const bytes nine = hex("010203040506070809");  // the ninth byte is ignored
  EXPECT_EQ(shape_hash(nine), 0x21EBF69Fu);
  EXPECT_EQ(shape_hash(byte_view{nine}.first(8)), 0x21EBF69Fu);
}

TEST(pointer_shapes, cache_replaces_the_entry_used_longest_ago) {
  ptr_cache cache;
  cache.set_capacity(4);
  for (uint32_t hash = 1; hash <= 4; ++hash) EXPECT_EQ(cache.insert(hash, hash), hash - 1);
  EXPECT_EQ(cache.lookup(1, 5), 0);  // now the newest
  EXPECT_EQ(cache.insert(5, 6), 1);
  EXPECT_EQ(cache.lookup(2, 7), std::nullopt);
  EXPECT_EQ(cache.lookup(5, 7), 1);

  ptr_cache none;
  EXPECT_EQ(none.insert(8, 1), 0);
  EXPECT_EQ(none.insert(9, 2), 0);
}

TEST(pointer_shapes, default_is_a_twelve_by_twenty_arrow) {
  const sZUVO_KMP_PTR_SHAPE arrow = default_pointer();
  EXPECT_EQ(arrow.type, kmp_shape_alpha);
  EXPECT_EQ(arrow.width, 12);
  EXPECT_EQ(arrow.height, 20);
  EXPECT_EQ(arrow.hot_x, 0);
  ASSERT_EQ(arrow.data.size(), 960u);
  const auto pixel = [&](int x, int y) { return to_hex(arrow.data.subspan((y * 12 + x) * 4, 4)); };
  EXPECT_EQ(pixel(0, 0), "000000ff");
  EXPECT_EQ(pixel(1, 0), "00000000");
  EXPECT_EQ(pixel(1, 2), "ffffffff");
  EXPECT_EQ(pixel(11, 11), "000000ff");
  EXPECT_EQ(pixel(9, 19), "000000ff");
  EXPECT_EQ(pixel(10, 19), "00000000");
}

TEST(pointer_shapes, lose_their_transparent_edges_but_never_the_hot_spots_row) {
  alpha_shape shape{4, 8, 0, 0, 1};
  for (int y = 4; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) shape.at(x, y) = opaque_black;
  }
  const prepared cropped{shape.shape()};
  EXPECT_EQ(cropped.shape.height, 7);
  EXPECT_EQ(cropped.shape.width, 4);
  EXPECT_EQ(cropped.shape.hot_y, 0);
  EXPECT_EQ(cropped.shape.data.size(), 4u * 7 * 4);
  EXPECT_EQ(to_hex(cropped.shape.data.subspan(3 * 16, 4)), "000000ff");
}

TEST(pointer_shapes, cut_to_the_largest_size_keep_the_hot_spot_inside) {
  const alpha_shape big{100, 100, opaque_black, 90, 90};
  const prepared cropped{big.shape()};
  EXPECT_EQ(cropped.shape.width, 64);
  EXPECT_EQ(cropped.shape.height, 64);
  EXPECT_EQ(cropped.shape.hot_x, 63);
  EXPECT_EQ(cropped.shape.hot_y, 63);
  EXPECT_EQ(cropped.shape.data.size(), 64u * 64 * 4);

  const alpha_shape at_origin{100, 100, opaque_black, 0, 0};
  const prepared from_origin{at_origin.shape()};
  EXPECT_EQ(from_origin.shape.hot_x, 0);
  EXPECT_EQ(from_origin.shape.width, 64);
}

TEST(pointer_shapes, whose_hot_spot_or_length_does_not_fit_become_the_default) {
  alpha_shape outside{8, 8, opaque_black, 8, 0};
  EXPECT_TRUE(prepared{outside.shape()}.is_default());
  const alpha_shape short_data{8, 8, opaque_black};
  sZUVO_KMP_PTR_SHAPE cut = short_data.shape();
  cut.data = cut.data.first(8 * 8 * 4 - 1);
  EXPECT_TRUE(prepared{cut}.is_default());
  EXPECT_FALSE(prepared{short_data.shape()}.is_default());
}

TEST(pointer_shapes, in_colour_are_cropped_mask_by_mask) {
  // 32 by 32, transparent (AND 1, XOR 0) but for a 2 by 2 block at (10, 10) whose first pixel
  // inverts and the rest are black.
  bytes data;
  for (int y = 0; y < 32; ++y) {
    const bool block = y == 10 || y == 11;
    data.insert(data.end(), {0xFF, uint8_t(block ? 0xCF : 0xFF), 0xFF, 0xFF});
  }
  for (int y = 0; y < 32; ++y) data.insert(data.end(), {0, uint8_t(y == 10 ? 0x20 : 0), 0, 0});
  const sZUVO_KMP_PTR_SHAPE shape{.type = kmp_shape_color,
                                  .hot_x = 10,
                                  .hot_y = 10,
                                  .width = 32,
                                  .height = 32,
                                  .planes = 1,
                                  .bits_per_pixel = 1,
                                  .data = data};
  const prepared cropped{shape};
  EXPECT_EQ(cropped.shape.width, 2);
  EXPECT_EQ(cropped.shape.height, 2);
  EXPECT_EQ(cropped.shape.hot_x, 0);
  EXPECT_EQ(cropped.shape.hot_y, 0);
  EXPECT_EQ(to_hex(cropped.shape.data), hex_text("00000000 00000000 80000000 00000000"));
}

TEST(pointer_shapes, of_other_forms_go_unchanged_or_as_the_default_when_too_large) {
  const bytes data(4 * 4 * 2, 0x5A);
  const sZUVO_KMP_PTR_SHAPE eight_bit{.type = kmp_shape_color,
                                      .width = 4,
                                      .height = 4,
                                      .planes = 1,
                                      .bits_per_pixel = 8,
                                      .data = data};
  const prepared same{eight_bit};
  EXPECT_FALSE(same.is_default());
  EXPECT_EQ(to_hex(same.shape.data), to_hex(data));
  sZUVO_KMP_PTR_SHAPE wide = eight_bit;
  wide.width = 65;
  EXPECT_TRUE(prepared{wide}.is_default());
}

}  // namespace
}  // namespace zarko::test
