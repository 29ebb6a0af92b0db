// Display timings: the standard modes, their wire form, and the timing descriptors of an EDID.
#include "input/ddc/dmt.h"

#include <numeric>

#include "input/ddc/edid.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

using edid_block = std::array<uint8_t, edid_block_size>;

sZUVO_DMT_TIMING standard(uint32_t mode) {
  sZUVO_DMT_TIMING timing;
  EXPECT_OK(zuvo_dmt_get_standard_timing(mode, timing));
  return timing;
}

TEST(dmt, mode_11_alone_has_borders_and_there_are_27_modes) {
  const sZUVO_DMT_TIMING vga = standard(11);
  EXPECT_EQ(vga.pixel_clock_hz, 25'175'000u);
  EXPECT_THAT(vga.horizontal, FieldsAre(800, 640, 648, 144, 656, 8, 8, 96, 40, 8));
  EXPECT_THAT(vga.vertical, FieldsAre(525, 480, 488, 29, 490, 8, 2, 2, 25, 8));
  EXPECT_THAT(standard(26).horizontal, FieldsAre(2720, 2560, 2560, 160, 2608, 0, 48, 32, 80, 0));

  sZUVO_DMT_TIMING none;
  EXPECT_EQ(zuvo_dmt_get_standard_timing(27, none), ZUVO_ERR_NOT_SUPPORTED);
}

TEST(dmt, a_size_finds_its_first_mode) {
  sZUVO_DMT_TIMING found;
  ASSERT_OK(zuvo_dmt_get_dmt_for_resolution(1024, 768, found));
  EXPECT_EQ(found, standard(0));
  ASSERT_OK(zuvo_dmt_get_dmt_for_resolution(1366, 768, found));
  EXPECT_EQ(found, standard(25));
  EXPECT_EQ(zuvo_dmt_get_dmt_for_resolution(1000, 700, found), ZUVO_ERR_NOT_SUPPORTED);
}

TEST(dmt, travels_as_56_little_endian_bytes) {
  std::array<uint8_t, dmt_timing_wire_size> wire{};
  byte_writer out{wire};
  write_dmt_timing(out, standard(0));
  EXPECT_EQ(to_hex(wire),
            "40d2df03"
            "ebbc0000"
            "3c000000"
            "00"
            "00"
            "4005"
            "0004"
            "0004"
            "4001"
            "1804"
            "0000"
            "1800"
            "8800"
            "a000"
            "0000"
            "2603"
            "0003"
            "0003"
            "2600"
            "0303"
            "0000"
            "0300"
            "0600"
            "1d00"
            "0000"
            "0000");
  byte_reader in{wire};
  EXPECT_EQ(read_dmt_timing(in), standard(0));
}

TEST(edid, the_default_edid_is_2560_by_1440_at_60_hz) {
  sZUVO_DMT_TIMING native;
  ASSERT_OK(zuvo_dmt_calc_dmt_from_edid(native, base_block(default_edid(0))));
  EXPECT_EQ(native.pixel_clock_hz, 241'500'000u);
  EXPECT_EQ(native.width(), 2560);
  EXPECT_EQ(native.height(), 1440);
  EXPECT_EQ(native.horizontal.total, 2720);
  EXPECT_EQ(native.vertical.total, 1481);
  EXPECT_EQ(native.refresh_hz, 60u);
  EXPECT_TRUE(native.horizontal_sync_positive);
  EXPECT_FALSE(native.vertical_sync_positive);
}

TEST(edid, a_timing_made_a_descriptor_and_read_back_is_the_same) {
  edid_block edid{};
  zuvo_dmt_build_edid_dtd(standard(0), edid);
  EXPECT_EQ(to_hex({&edid[54], 18}),
            "6419"
            "004041"
            "002630"
            "18883600"
            "084021"
            "0000"
            "18");
  EXPECT_EQ(std::accumulate(edid.begin(), edid.end(), 0) % 256, 0);

  sZUVO_DMT_TIMING back;
  ASSERT_OK(zuvo_dmt_calc_dmt_from_edid(back, edid));
  const sZUVO_DMT_TIMING mode_0 = standard(0);
  EXPECT_EQ(back.pixel_clock_hz, 65'000'000u);
  EXPECT_EQ(back.horizontal, mode_0.horizontal);
  EXPECT_EQ(back.vertical, mode_0.vertical);
}

TEST(edid, a_descriptor_without_size_or_clock_gives_no_timing_and_no_resolution) {
  // Descriptors that say nothing, or only a clock: none may be divided by.
  for (const size_t clocked : {0, 1, 2, 3}) {
    edid_block edid{};
    std::fill(&edid[38], &edid[54], 0x01);  // no standard timings
    edid[54 + 18 * clocked] = 0x64;
    sZUVO_DMT_TIMING timing;
    EXPECT_EQ(zuvo_dmt_calc_dmt_from_edid(timing, edid), ZUVO_ERR_INVALID_PARAM);
    EXPECT_THAT(edid_resolutions(edid), IsEmpty()) << clocked;
  }
}

TEST(edid, lists_a_size_at_60_hz_alone_and_reads_standard_timings) {
  edid_block edid{};
  edid[35] = 0x24;  // 640 by 480 at 60 and at 75
  edid[36] = 0x08;  // 1024 by 768 at 60
  for (size_t at = 38; at < 54; at += 2) edid[at] = edid[at + 1] = 0x01;
  edid[38] = 0xD1;
  edid[39] = 0xFC;
  EXPECT_THAT(edid_resolutions(edid), ElementsAre(FieldsAre(640, 480, 60), FieldsAre(1024, 768, 60),
                                                  FieldsAre(1920, 1080, 120)));
}

}  // namespace
}  // namespace zarko::test
