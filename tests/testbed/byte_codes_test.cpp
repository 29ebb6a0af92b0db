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
