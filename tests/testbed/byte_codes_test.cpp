// The prefilter's byte codes that the encoder writes, and the decoder's expander reading them.

#include "testbed/encoder/byte_codes.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder/stream/prefilter.h"

namespace zarko::testbed {
namespace {

using bytes = std::vector<uint8_t>;

bytes expanded(const bytes& codes, size_t size) {
  Prefilter prefilter;
  bytes out(size + 1);
  out.resize(prefilter.expand(codes, out));
  return out;
}

TEST(prefilter_codes, a_colour_used_again_is_one_byte_of_the_table) {
  bytes colours;
  for (int twice = 0; twice < 2; ++twice) {
    colours.insert(colours.end(), {1, 2, 3, 1, 2, 3, 9, 8, 7, 1, 2, 3, 1, 2, 3, 9, 8, 7});
  }
  // The escape, entry 0 defined and used twice, entry 1 defined and used, and the rest in entries.
  const bytes codes{0xFF, 0xFF, 5, 1, 0, 1, 2, 3, 0, 0, 0xFF, 5, 1, 1,
                    9,    8,    7, 1, 0, 0, 1, 0, 0, 1, 0,    0, 1};
  EXPECT_EQ(prefilter_codes(colours), codes);
  EXPECT_EQ(expanded(codes, colours.size()), colours);
}

TEST(prefilter_codes, colours_that_come_once_stand_for_themselves_with_the_rarest_escape) {
  const bytes colours{0xFF, 0, 1, 3, 4, 5};
  EXPECT_EQ(prefilter_codes(colours), (bytes{2, 0xFF, 0, 1, 3, 4, 5}));
  EXPECT_EQ(expanded(prefilter_codes(colours), colours.size()), colours);
  EXPECT_TRUE(prefilter_codes({}).empty());
}

// Where every byte value comes, the escape comes too, and is written as the escape and 0.
TEST(prefilter_codes, the_escape_among_the_colours_is_written_as_the_escape_and_zero) {
  bytes colours(256);
  for (int i = 0; i < 256; ++i) colours[i] = static_cast<uint8_t>(i);
  colours.insert(colours.end(), {1, 1});
  // Byte 0 is the first of the rarest; the 86 colours cost more as entries than as themselves.
  bytes codes{0, 0, 0};
  for (int i = 1; i < 256; ++i) codes.push_back(static_cast<uint8_t>(i));
  codes.insert(codes.end(), {1, 1});
  EXPECT_EQ(prefilter_codes(colours), codes);
  EXPECT_EQ(expanded(codes, colours.size()), colours);
}

// The table holds 255 colours beside the escape; one more and the bytes stand for themselves.
TEST(prefilter_codes, a_full_table_of_colours_is_used_and_one_colour_more_is_not) {
  constexpr int passes = 4;
  const auto colours_of = [](int count) {
    bytes colours;
    for (int pass = 0; pass < passes; ++pass) {
      for (int i = 0; i < count; ++i) {
        colours.insert(colours.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 0});
      }
    }
    return colours;
  };

  const bytes full = colours_of(255);
  bytes codes{0xFF};
  for (int i = 0; i < 255; ++i) {
    const auto entry = static_cast<uint8_t>(i);
    codes.insert(codes.end(), {0xFF, 5, 1, entry, entry, static_cast<uint8_t>(i * 7), 0, entry});
  }
  for (int pass = 1; pass < passes; ++pass) {
    for (int i = 0; i < 255; ++i) codes.push_back(static_cast<uint8_t>(i));
  }
  EXPECT_EQ(prefilter_codes(full), codes);
  EXPECT_EQ(expanded(codes, full.size()), full);

  // Byte 1 is the first of the rarest: each byte but 0 comes eight times.
  const bytes over = colours_of(256);
  const bytes identity = prefilter_codes(over);
  ASSERT_EQ(identity.size(), 1 + over.size() + 8);
  EXPECT_EQ(identity[0], 1);
  EXPECT_EQ(expanded(identity, over.size()), over);
}

TEST(prefilter_codes, more_colours_than_entries_and_every_byte_value_still_expand_exactly) {
  bytes colours;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (int i = 0; i < 300; ++i) {
      colours.insert(colours.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 0});
    }
  }
  EXPECT_EQ(expanded(prefilter_codes(colours), colours.size()), colours);
}

}  // namespace
}  // namespace zarko::testbed
