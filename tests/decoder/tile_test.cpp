// The wavelet tiles and the colour conversion, and that each SSE2 routine agrees with its plain
// twin.

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

#include "decoder/reconstruct/arm_variants.h"
#include "decoder/tile/lifting.h"
#include "testbed/session/process.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;

// Drives random samples and coefficients through a plain and an SSE2 tile that are built from one
// configuration, and compares their stores after the steps. The masked transform is held against
// the plain one for a whole shape and against its own inverse for partial ones. Small worked cases
// pin the rounding and clamping, which agreement alone would not. The generators keep their
// default seeds, so a failing round comes back on the next run. Samples from noise lie between
// -amplitude and amplitude - 1.
sample_planes noise(std::minstd_rand& random, int amplitude) {
  sample_planes samples;
  for (auto& plane : samples) {
    for (int16_t& sample : plane) sample = static_cast<int>(random() % (2 * amplitude)) - amplitude;
  }
  return samples;
}

// Compares all 64 bits of each coefficient, so a difference in a lane beyond the components counts
// too.
bool same(const band_store& a, const band_store& b) {
  const auto as_word = [](coefficient c) { return std::bit_cast<uint64_t>(c); };
  return std::ranges::equal(a, b, {}, as_word, as_word);
}

band_store store_of(const sample_planes& samples) {
  band_store store;
  for (int i = 0; i < mb_pixels; ++i) store[i] = samples_at(samples, i);
  return store;
}

// config stands first because members are built in order and both tiles take it. Tests set its
// rounding once the tiles exist, which reaches them only if they refer to config and do not copy
// it.
struct twins {
  coding_parameters config;
  cSW_CLIENT_NONMASKED_TILE plain{config};
  cSW_CLIENT_NONMASKED_TILE_SSE2 sse2{config};

  std::array<cSW_CLIENT_NONMASKED_TILE*, 2> both() { return {&plain, &sse2}; }
  bool agree() { return same(plain.coefficients(), sse2.coefficients()); }
};

// The detail stays 7, as both neighbours are 0. Each end then gains (7 + 2) / 4 = 2 from its one
// detail; mirroring would count the 7 twice and give (14 + 2) / 4 = 4.
TEST(tile, the_ends_of_a_sequence_are_not_mirrored) {
  std::array<int16_t, 3> y{0, 7, 0};
  forward_lift(y);
  EXPECT_THAT(y, ElementsAre(2, 7, 2));
}

TEST(tile, both_forms_agree_at_every_step) {
  std::minstd_rand random;
  for (int round = 0; round < 200; ++round) {
    twins tiles;
    tiles.config.rounding = random() % 16;
    band_shifts shifts;
    // About one shift in eight lies between 16 and 255, which moves every bit out of a 16-bit
    // lane; the others are 0 to 2.
    for (uint8_t& shift : shifts) shift = random() % 8 ? random() % 3 : 16 + random() % 240;
    const auto planes = [&] {
      const int start = random() % 9;
      // Planes count down from start to end. The end may be start + 1, as in {0, 1}, so windows
      // without a plane come up too.
      return plane_range{start, 1 + static_cast<int>(random() % (start + 1))};
    };
    const plane_range chroma = planes();
    const sZUVO_IMG_DECODER_PLANE_WINDOW window{{planes(), chroma, chroma}, planes()};
    // Faint noise leaves whole rows of the store 0, which the SSE2 form passes over.
    const sample_planes samples = noise(random, round % 4 == 0 ? 1 : 256);

    for (auto* tile : tiles.both()) {
      tile->set_band_shifts(shifts);
      sample_planes restored;
      tile->forward_transform(samples);
      tile->inverse_transform(restored);
      ASSERT_TRUE(restored == samples);
      // Transforms again so that the steps below start from fresh coefficients, whatever the
      // inverse left in the store.
      tile->forward_transform(samples);
    }
    ASSERT_TRUE(tiles.agree());
    for (auto* tile : tiles.both()) tile->scale_quant_coefs(window);
    ASSERT_TRUE(tiles.agree());
    for (auto* tile : tiles.both()) tile->inv_scale_quant_coefs(window);
    ASSERT_TRUE(tiles.agree());
  }
}

TEST(tile, a_first_build_dequantises_only_the_listed_coefficients_and_agrees) {
  std::minstd_rand random;
  for (int round = 0; round < 100; ++round) {
    twins tiles;
    tiles.config.rounding = random() % 16;
    band_shifts shifts;
    // Small shifts keep the lanes in the range where both forms agree: 199 << 3 is 1592, while 300
    // << 4 already sets them apart in a later test.
    for (uint8_t& shift : shifts) shift = random() % 4;
    // The LL band may run planes ahead of the details, each component its own.
    const auto planes = [&] { return plane_range{15, 1 + static_cast<int>(random() % 6)}; };
    const plane_range chroma = planes();
    const sZUVO_IMG_DECODER_PLANE_WINDOW window{{planes(), chroma, chroma}, planes()};

    // A few magnitudes with signs, the corners among them now and then, as a first build leaves
    // them: each listed once, with the lanes that it made non-zero.
    band_store sparse{};
    std::vector<uint16_t> fresh;
    for (int n = static_cast<int>(random() % 40); n > 0; --n) {
      const int position = round % 3 == 0 ? ll_positions[random() % 4] : random() % mb_pixels;
      unsigned lanes = 0;
      for (int k = 0; k < components; ++k) {
        const auto magnitude = static_cast<uint16_t>(random() % 3 ? 0 : random() % 200);
        const bool negative = magnitude != 0 && random() % 2;
        sparse[position][k] = static_cast<int16_t>(magnitude | (negative ? lane_sign : 0));
        if (magnitude != 0) lanes |= 1u << k;
      }
      if (lanes != 0 && std::ranges::find(fresh, position, fresh_position) == fresh.end()) {
        fresh.push_back(fresh_coefficient(lanes, position));
      }
    }

    for (auto* tile : tiles.both()) tile->set_band_shifts(shifts);
    tiles.plain.coefficients() = sparse;
    tiles.plain.inv_scale_quant_new_coefs(window, fresh);
    tiles.sse2.coefficients() = sparse;
    tiles.sse2.inv_scale_quant_new_coefs(window, fresh);
    ASSERT_TRUE(tiles.agree());
    // The SSE2 store still holds the result made from the list, so this checks it against a pass
    // over the whole store.
    tiles.plain.coefficients() = sparse;
    tiles.plain.inv_scale_quant_coefs(window);
    ASSERT_TRUE(tiles.agree());
  }
}

TEST(tile, both_forms_agree_on_an_inverse_transform_with_few_details) {
  std::minstd_rand random;
  for (int round = 0; round < 200; ++round) {
    twins tiles;
    // Whole lines of some levels are then 0, which the SSE2 form takes a short way through.
    band_store sparse{};
    for (const uint8_t corner : ll_positions) {
      for (int k = 0; k < components; ++k) sparse[corner][k] = static_cast<int16_t>(random() % 512);
    }
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      sparse[random() % mb_pixels][random() % components] =
          static_cast<int16_t>(static_cast<int>(random() % 256) - 128);
    }
    std::array<sample_planes, 2> restored;
    for (int i = 0; i < 2; ++i) {
      tiles.both()[i]->coefficients() = sparse;
      tiles.both()[i]->inverse_transform(restored[i]);
    }
    ASSERT_TRUE(restored[0] == restored[1]) << "round " << round;
  }
}

// The first row adds 8/16 of the last plane's step, 2, to the magnitude 2, and shifts the 3 left
// by 1 to get 6. In the fourth, 300 << 4 is 4800 in the plain form, while the SSE2 form gives 4800
// - 4096 = 704. Shifts of 16 and more must give 0, even 32, the full width of an int.
TEST(tile, dequantises_into_the_step_of_the_last_plane) {
  struct example {
    uint16_t lane;
    uint8_t shift;
    int end;
    uint32_t rounding;
    int plain;
    int sse2;
  };
  for (const example& e : {example{2, 1, 2, 8, 6, 6},
                           {2 | lane_sign, 1, 2, 8, -6, -6},
                           {1, 0, 1, 15, 1, 1},
                           {300, 4, 1, 0, 4800, 704},
                           {1, 16, 1, 8, 0, 0},
                           {1, 32, 1, 8, 0, 0}}) {
    twins tiles;
    tiles.config.rounding = e.rounding;
    band_shifts shifts;
    shifts.fill(e.shift);
    for (auto* tile : tiles.both()) {
      tile->set_band_shifts(shifts);
      // Position 1 holds a detail, so the details range, the only one given below, decides its
      // planes.
      tile->coefficients()[1][0] = static_cast<int16_t>(e.lane);
      tile->inv_scale_quant_coefs({.details = {15, e.end}});
    }
    EXPECT_EQ(int{tiles.plain.coefficients()[1][0]}, e.plain);
    EXPECT_EQ(int{tiles.sse2.coefficients()[1][0]}, e.sse2);
  }
}

TEST(masked_tile, a_whole_shape_is_the_plain_transform) {
  std::minstd_rand random;
  const sample_planes samples = noise(random, 256);
  twins tiles;
  tiles.plain.forward_transform(samples);
  band_store store = store_of(samples);
  masked_lifting{shape_of({whole_quadrant, whole_quadrant, whole_quadrant, whole_quadrant})}
      .forward_transform(store);
  EXPECT_TRUE(same(store, tiles.plain.coefficients()));
}

TEST(masked_tile, any_shape_is_restored_from_as_many_coefficients) {
  std::minstd_rand random;
  std::mt19937_64 masks;
  for (int round = 0; round < 100; ++round) {
    mb_bits pixels;
    // Dense masks in odd rounds, sparse ones in even rounds.
    for (quadrant_bits& q : pixels) {
      q = masks();
      // A bit is set with a chance of 3/4 in odd rounds and 1/8 in even ones.
      if (round % 2) {
        q |= masks();
      } else {
        q &= masks();
        q &= masks();
      }
    }
    const masked_lifting lifting{shape_of(pixels)};
    const sample_planes samples = noise(random, 128);
    band_store store = store_of(samples);
    lifting.forward_transform(store);

    // Counts coefficients up and pixels down, so 0 at the end means that the shape has as many of
    // one as of the other.
    int balance = 0;
    for (int i = 0; i < mb_pixels; ++i) {
      if (lifting.coefficient_shape().has(i)) {
        ++balance;
      } else {
        // Clears what lies outside the coefficient shape, so the inverse cannot lean on values
        // that the shape does not account for.
        store[i] = coefficient{};
      }
    }
    lifting.inverse_transform(store);
    for_each_pixel(pixels, [&](int i) {
      --balance;
      for (int k = 0; k < components; ++k) ASSERT_EQ(int{store[i][k]}, samples[k][i]);
    });
    ASSERT_EQ(balance, 0);
  }
}

TEST(masked_tile, clamps_after_each_step) {
  // Two pixels: the detail 2047 - -2047 is clamped only after it has updated its neighbour.
  const masked_lifting lifting{shape_of({0b110})};
  band_store store{};
  store[1] = coefficient{2047, -2047, 5};
  store[2] = coefficient{-2047, 2047, 3};
  // In the first lane the detail is 4094, and half of it lifts -2047 to 0. Clamped to 2047
  // beforehand, it would have left about -1023. The third lane stays in range: 5 - 3 = 2, and 3 +
  // 1 = 4.
  lifting.forward_transform(store);
  EXPECT_THAT((std::array{store[1][0], store[1][1], store[1][2]}), ElementsAre(2047, -2047, 2));
  EXPECT_THAT((std::array{store[15][0], store[15][1], store[15][2]}), ElementsAre(0, 0, 4));

  store[1] = coefficient{};
  // With no detail, pixel 2 is the average itself, so only the clamp can bring 30000 down to 2047.
  store[15] = coefficient{30000, -30000, 2047};
  lifting.inverse_transform(store);
  EXPECT_THAT((std::array{store[2][0], store[2][1], store[2][2]}), ElementsAre(2047, -2047, 2047));
}

TEST(colour, both_forms_agree_for_scales_up_to_128) {
  EXPECT_EQ(convert_pixel(0, 0, 0, {64, 64}), 0x807F80u);
  EXPECT_EQ(convert_pixel(-256, 0, 0, {64, 64}), 0u);

  std::minstd_rand random;
  for (int16_t scale = 0; scale <= 128; ++scale) {
    // Odd scales are paired with their complement, 3 with 125, so a form that swapped the two
    // would show.
    const colour_scales scales{scale, static_cast<int16_t>(scale % 2 ? 128 - scale : scale)};
    // An amplitude of 480 goes well past the -256 that already gives black, so clamping is
    // compared as well.
    const sample_planes samples = noise(random, 480);
    pixel_block plain;
    pixel_block sse2;
    convert_block_plain(samples, scales, plain);
    convert_block_sse2(samples, scales, sse2);
    ASSERT_TRUE(plain == sse2) << scale;
  }
}

PEER(makes_a_neon_tile) {
  start_log();
  const coding_parameters config;
  const cSW_CLIENT_NONMASKED_TILE_NEON tile{config};
}

// The tile is made in a process of its own, since the abort would otherwise end the test run. The
// exit code is 128 plus the signal's number.
TEST(tile, an_arm_variant_stops_the_process) {
  EXPECT_EQ(start_peer("makes_a_neon_tile").wait(), 128 + SIGABRT);
}

}  // namespace
}  // namespace zarko::test
