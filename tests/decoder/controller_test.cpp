// Results, drops, disabling, and when and where the host is asked to repaint.

#include "config/env.h"
#include "decoder/control/strips.h"
#include "runtime/rtos/clock.h"
#include "runtime/util/system_info.h"
#include "tests/decoder/handmade.h"
#include "tests/support/allocations.h"

namespace zarko::test {
namespace {

using rectangle = decoder_rig::rectangle;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(controller, a_chain_of_slices_longer_than_the_ring_completes_in_order) {
  decoder_rig rig{{.threads = 8}};
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  // Each slice of strip 0 waits for the one before, while those of strip 1 overtake them.
  constexpr uint8_t count = 90;
  for (uint8_t i = 0; i < count; ++i) {
    handmade_slice slice{.slice_id = i, .fsp = i % 9 == 8, .id = i};
    // Slices 8, 17 and so on belong to strip 1, so the slice after one of them has to reach back
    // by two: 9 builds on 7, but 10 builds on 9.
    if (i > 0 && slice.fsp == 0) slice.builds_on = i % 9 == 0 ? i - 2 : i - 1;
    // Slice 89 is in strip 1 and ends the frame; 88 is the last one of strip 0, so these two ids
    // make up the hash.
    if (i == count - 1) slice.hash = frame_hash({count - 2, count - 1});
    rig.push(slice.text(i % 8, 0, i));
  }
  const slice_results results = rig.finish();
  ASSERT_EQ(results.size(), count);
  for (uint8_t i = 0; i < count; ++i) {
    // Results come back in the order of pushing, even where a slice of strip 1 was decoded before
    // older ones of strip 0.
    EXPECT_EQ(results[i].slice_id, i);
    EXPECT_EQ(results[i].status, ZUVO_IMG_DECODER_STATUS_OK);
    EXPECT_EQ(results[i].end_of_frame, i == count - 1);
    EXPECT_EQ(std::ranges::count(rig.consumed_ids, i), 1);
  }
  // Slice i paints block i % 8 in colour i. Block 0 was last painted by 88. For block 1 the last
  // candidate, 89, went to strip 1, so 81 remains.
  EXPECT_EQ(rig.frame.at(0, 0), 88u);
  EXPECT_EQ(rig.frame.at(8, 0), 81u);
  EXPECT_TRUE(zuvo_desc_all_free());
}

TEST(controller, dropped_slices_leave_their_strip_as_it_was) {
  for (const uint32_t threads : {1, 8}) {
    decoder_rig rig{{.threads = threads}};
    ASSERT_OK(rig.enable(plain_setup(64, 64)));
    decode(rig, handmade_slice{.slice_id = 1});
    // Each switch is turned on for one slice and off again before the next, so each has to cause a
    // drop by itself.
    for (bool* reason : {&rig.drop_slices, &rig.config.disable_pending}) {
      *reason = true;
      EXPECT_EQ(decode(rig, handmade_slice{.slice_id = 2, .id = 2}).status,
                ZUVO_IMG_DECODER_STATUS_DROPPED);
      *reason = false;
    }
    // This builds on slice 1, which works only if neither dropped slice became the strip's newest
    // one.
    EXPECT_EQ(decode(rig, handmade_slice{.slice_id = 3, .builds_on = 1}).status,
              ZUVO_IMG_DECODER_STATUS_OK);
    // Dropped slices are reported as consumed too, once each, so that their buffers can be
    // released.
    EXPECT_THAT(rig.consumed_ids, ElementsAre(1, 2, 2, 3));
    EXPECT_TRUE(zuvo_desc_all_free());
  }
}

TEST(controller, only_video_protocol_3_may_send_long_chunks_of_stream_0) {
  struct peer {
    uint32_t generation;
    uint32_t protocol;
    std::string chunk;  // appended to stream 0
    eZUVO_IMG_DECODER_STATUS status;
  };
  const std::string longest = "0400" + repeated("00", 128);
  // 128 bytes are 0x400 bits, and one bit more needs a 129th byte, so the two chunks lie on either
  // side of the limit.
  const std::string too_long = "0401" + repeated("00", 129);
  // The last two rows each lack one of the two conditions: a long chunk needs both peer generation
  // 2 and protocol 3.
  const peer peers[]{{2, 1, longest, ZUVO_IMG_DECODER_STATUS_OK},
                     {2, 3, too_long, ZUVO_IMG_DECODER_STATUS_OK},
                     {2, 1, too_long, ZUVO_IMG_DECODER_STATUS_BAD_DECODE},
                     {1, 3, too_long, ZUVO_IMG_DECODER_STATUS_BAD_DECODE}};
  start_runtime();
  for (const uint32_t threads : {1, 8}) {
    for (const peer& sender : peers) {
      SCOPED_TRACE(testing::Message() << threads << " threads, generation " << sender.generation
                                      << ", protocol " << sender.protocol);
      decoder_rig rig{{.threads = threads}};
      testbed::enable_step setup = plain_setup(64, 64);
      setup.parameters.peer_generation = sender.generation;
      setup.parameters.video_protocol = sender.protocol;
      ASSERT_OK(rig.enable(setup));
      handmade_slice slice{.slice_id = 5};
      slice.trailer = hex(sender.chunk);
      EXPECT_EQ(decode(rig, slice.text(0, 0, 0x123456)).status, sender.status);
      // A slice that fails to decode is still consumed exactly once and gives back its
      // descriptors.
      EXPECT_THAT(rig.consumed_ids, ElementsAre(5));
      EXPECT_TRUE(zuvo_desc_all_free());
    }
  }
  EXPECT_TRUE(
      log_contains("cSW_CLIENT_IPC::decode_multiple_slices: Bug 7187: - ctx stream too "
                   "long and not video mode 3: Aborting slice !"));
  EXPECT_TRUE(log_contains("Aborting multithreaded decoder slice !"));
}

TEST(controller, disabling_waits_for_queued_and_running_slices) {
  // A value other than 0 shows that the call overwrites its output even when it fails for want of
  // a decoder.
  uint32_t queued = 9;
  EXPECT_EQ(sw_client_ipc_get_available_slices(queued), ZUVO_ERR_FAILURE);
  EXPECT_EQ(queued, 0u);

  start_runtime();
  decoder_rig rig{{.threads = 8}};
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  rig.push(handmade_slice{.fsp = 0});
  rig.push(handmade_slice{.fsp = 1});
  // Nothing has been handed to the threads yet, so both slices count as available and none as
  // busy.
  EXPECT_EQ(sw_client_ipc_disable_decoder(), ZUVO_ERR_PENDING);
  EXPECT_TRUE(log_contains("Decoder disable pending (n_busy_threads=0, n_available_slices=2)"));

  // This call passes both slices to the threads and returns no results yet, which moves them from
  // available to busy. Disabling must stay pending in either state.
  EXPECT_THAT(sw_client_ipc_decode_slices(), IsEmpty());
  EXPECT_EQ(sw_client_ipc_disable_decoder(), ZUVO_ERR_PENDING);
  EXPECT_TRUE(log_contains("Decoder disable pending (n_busy_threads=2, n_available_slices=0)"));
  EXPECT_EQ(sw_client_ipc_enable_decoder(), ZUVO_ERR_NOT_READY);

  // Once both results are collected nothing is queued or busy, and the same call to disable
  // succeeds.
  EXPECT_EQ(rig.finish().size(), 2u);
  EXPECT_OK(sw_client_ipc_disable_decoder());
}

// Motion reads the one or two strips that the moved rows overlap, nearer first, leaving out the
// slice's own. Only the temporal cache has strips above the display; none is ever waited for.
TEST(controller, motion_reads_the_strips_that_the_moved_rows_overlap) {
  using strip = std::optional<int>;
  // Strip n holds rows 64n to 64n + 63. For {3, -70}, rows 192 to 255 move to 122 to 185, which
  // overlap strips 2 and 1. For {3, -10} they move to 182 to 245, which overlap strips 2 and 3,
  // and 3 is the slice's own.
  struct example {
    int fsp;
    int mv_vert;
    bool temporal;
    strip nearer;
    strip farther;
    int wide = 0;  // in strips
  };
  constexpr strip none;
  const std::vector<example> examples{
      {0, -10, false, none, none},  // the rows above the display
      {3, -10, false, 2, none},    {3, -64, false, 2, none}, {3, -70, false, 2, 1},
      {1, -70, false, 0, none},    {1, -70, true, 0, -1},    {1, -128, false, none, none},
      {1, -128, true, -1, none},   {2, -10, false, 1, 0, 1}, {0, 0, false, none, none},
      {0, 10, false, 1, none},     {0, 70, false, 1, 2},     {1, 70, false, 2, none},
      {2, 10, false, none, none},  // the rows below the display
  };
  for (const example& e : examples) {
    SCOPED_TRACE(testing::Message() << "fsp " << e.fsp << ", motion " << e.mv_vert);
    sZUVO_IMG_DECODER_SLICE slice;
    slice.fsp = e.fsp;
    slice.mv_present = true;
    slice.mv_vert = e.mv_vert;
    slice.m1_valid = slice.m2_valid = slice.p1_valid = true;
    // This flag alone decides between the two readings of the reference bytes: with all four flags
    // set they also form two temporal keys.
    slice.p2_valid = e.temporal;
    slice.m1_ref = 1;
    slice.m2_ref = 2;
    slice.p1_ref = 3;
    slice.p2_ref = 4;
    if (e.wide) {
      slice.slice_flags = slice_flag_wide_motion;
      slice.ext_word0 = e.wide;
    }
    // The display has three strips here. For {1, 70} the rows become 134 to 197, which reach into
    // strip 3, but that is below the display and is left out.
    compute_ref_positions(slice, 3);

    // Wide motion adds whole strips upwards: -10 with one strip gives -74, so strip 2 reads rows
    // 54 to 117, in strips 1 and 0.
    EXPECT_EQ(slice.vert_offset, e.mv_vert - 64 * e.wide);
    const auto& [nearer, farther] = slice.references;
    EXPECT_EQ(nearer.strip, e.nearer);
    EXPECT_EQ(farther.strip, e.farther);
    // The direction selects the ids: the m references serve upward and zero motion, the p
    // references downward motion.
    EXPECT_EQ(nearer.id, e.mv_vert > 0 ? 3 : 1);
    EXPECT_EQ(farther.id, e.mv_vert > 0 ? 4 : 2);
    // Without temporal keys, the farther strip below is not named valid.
    EXPECT_EQ(nearer.busy_strip(), nearer.strip >= 0 ? nearer.strip : none);
    if (e.mv_vert < 0) {
      EXPECT_EQ(farther.busy_strip(), farther.strip >= 0 ? farther.strip : none);
    }
    EXPECT_EQ(slice.temporal_refs_valid, e.temporal);
    // The keys are joined from byte pairs whatever the direction: m1_ref 1 and m2_ref 2 give
    // 0x0102, p2_ref 4 and p1_ref 3 give 0x0403.
    EXPECT_EQ(nearer.temporal_key, e.temporal ? 0x0102 : no_temporal_id);
    EXPECT_EQ(farther.temporal_key, e.temporal ? 0x0403 : no_temporal_id);
  }
}

TEST(controller, repaints_the_changed_columns_in_every_rotation) {
  // Pair 3 of strip 1 of a 100 x 120 picture is the rectangle (96, 64) to (100, 120).
  const std::array<rectangle, 5> expected{
      {{96, 64, 4, 56}, {0, 96, 56, 4}, {0, 0, 4, 56}, {64, 0, 56, 4}, {96, 64, 4, 56}}};
  // Rectangles are x, y, width, height. Rotation 1 swaps the axes and counts x from the bottom
  // edge: 120 - 64 - 56 = 0, with y = 96. Rotation 2 mirrors both axes, so 100 - 96 - 4 = 0 and
  // again 0. Rotation 4 acts like 0.
  for (uint32_t rotation = 0; rotation < expected.size(); ++rotation) {
    decoder_rig rig;
    ASSERT_OK(rig.enable(plain_setup(100, 120, rotation)));
    EXPECT_EQ(rig.displays[0].right, rotation % 2 ? 120u : 100u);
    EXPECT_EQ(rig.displays[1], display_rectangle{});
    handmade_slice slice{.fsp = 1, .width = 100, .height = 56, .hash = frame_hash({1})};
    // Bit n of the mask stands for the pair of columns that starts at 32n, so bit 3 is columns 96
    // to 99 here.
    slice.col_mask_byte = 1 << 3;
    decode(rig, slice);
    slice.col_mask_byte = 0;  // nothing has changed, so nothing is repainted
    decode(rig, slice);
    EXPECT_THAT(rig.repaints, ElementsAre(expected[rotation])) << rotation;
  }
}

// With eight threads the strips are copied in parts, which must still make one rectangle.
TEST(controller, repaints_one_rectangle_over_the_changed_strips) {
  for (const uint32_t threads : {1, 8}) {
    decoder_rig rig{{.threads = threads}};
    ASSERT_OK(rig.enable(plain_setup(100, 120)));
    handmade_slice top{.fsp = 0, .width = 100};
    top.col_mask_byte = 1 << 0;
    handmade_slice bottom{.fsp = 1, .width = 100, .height = 56, .hash = frame_hash({1, 1})};
    bottom.col_mask_byte = 1 << 3;
    rig.push(top.fill(0x123456));
    rig.push(bottom.fill(0x654321));
    rig.finish();
    // The changed areas are (0, 0) to (32, 64) and (96, 64) to (100, 120). Their common bounds are
    // the whole picture, so unchanged columns are repainted as well.
    EXPECT_THAT(rig.repaints, ElementsAre(rectangle{0, 0, 100, 120})) << threads;
    EXPECT_EQ(rig.frame.at(0, 0), 0x123456u) << threads;
  }
}

TEST(controller, a_narrow_slice_leaves_the_columns_beyond_it) {
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(64, 64)));
  decode(rig, handmade_slice{}.fill(0x111111));
  decode(rig, handmade_slice{.width = 32, .hash = frame_hash({1})}.fill(0x222222));
  EXPECT_EQ(rig.frame.at(31, 0), 0x222222u);
  EXPECT_EQ(rig.frame.at(32, 0), 0x111111u);
}

TEST(controller, a_wrong_hash_holds_the_repaint_back_for_a_while) {
  start_runtime();
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(64, 64)));
  const testbed::coded_slice wrong = handmade_slice{.hash = 0xBAD};
  // Without a hash this slice does not end a frame, so any repaint after it is a forced one.
  const testbed::coded_slice inside_frame = handmade_slice{};
  const auto repaints_after = [&](const testbed::coded_slice& slice) {
    rig.repaints.clear();
    EXPECT_EQ(decode(rig, slice).status, ZUVO_IMG_DECODER_STATUS_OK);
    return !rig.repaints.empty();
  };

  // With a round trip of 150 ms the mismatch is held back, and the next slice after 151 ms forces
  // the update. At 151 ms of round trip, below, the update is forced at once.
  rig.rtt_ms = 150;
  EXPECT_FALSE(repaints_after(wrong));
  EXPECT_TRUE(log_contains("Hash mismatch (rcvd 0xbad, calc 0x50c5d1e)"));
  rtos_clock_advance(151);
  EXPECT_TRUE(repaints_after(inside_frame));
  EXPECT_TRUE(log_contains("Hash fail force display update"));

  rig.rtt_ms = 151;
  EXPECT_TRUE(repaints_after(wrong));
  EXPECT_TRUE(log_contains("Hash fail immediate force display update"));

  // The forced update has settled the mismatch, so only the long timeout, which has run out after
  // 1001 ms, brings the next repaint.
  EXPECT_FALSE(repaints_after(inside_frame));
  rtos_clock_advance(1001);
  EXPECT_TRUE(repaints_after(inside_frame));
  EXPECT_TRUE(log_contains("Long timeout force display update"));

  // A whole frame forgets an earlier mismatch.
  rig.rtt_ms = 0;
  EXPECT_FALSE(repaints_after(wrong));
  // The matching frame repaints and clears the pending mismatch; otherwise the slice after the
  // next 151 ms would force an update.
  EXPECT_TRUE(repaints_after(handmade_slice{.hash = frame_hash({1})}));
  rtos_clock_advance(151);
  EXPECT_FALSE(repaints_after(inside_frame));

  // With the override, a frame whose hash is wrong is repainted like any other.
  rig.config.hash_override = true;
  EXPECT_TRUE(repaints_after(wrong));

  sw_client_ipc_log_stats();
  EXPECT_TRUE(log_contains("log: changed_per_sec 0.00 build_per_sec "));
}

TEST(controller, invert_lossy_inverts_the_wavelets_macroblocks) {
  decoder_rig rig;
  testbed::enable_step setup = plain_setup(32, 16);
  setup.parameters.invert_lossy = true;
  ASSERT_OK(rig.enable(setup));
  handmade_slice slice{.width = 32, .height = 16, .hash = frame_hash({1})};
  decode(rig, slice.picture(0, 0).text(1, 0, 0x123456));
  // The 16 x 16 macroblock at the origin holds one picture block, so its pixels are inverted,
  // including the untouched black at (0, 8), which turns white. Its text keeps its colour, and the
  // next macroblock, without picture, stays black.
  EXPECT_EQ(rig.frame.at(0, 0), grey ^ 0xFFFFFF);
  EXPECT_EQ(rig.frame.at(8, 0), 0x123456u);
  EXPECT_EQ(rig.frame.at(0, 8), 0xFFFFFFu);
  EXPECT_EQ(rig.frame.at(16, 0), 0u);
}

TEST(controller, sizes_the_caches_from_the_setting_and_the_free_memory) {
  start_runtime();
  EXPECT_EQ(sw_client_ipc_get_cache_size_mb(), ZUVO_IMG_MIN_CACHE_MB);
  ASSERT_OK(zuvo_mgmt_env_init(true));
  if (zuvo_util_get_avail_phys_mem_mb() < 400) GTEST_SKIP() << "too little memory";

  // The setting has to be in place before the rig is built, because the sizes are worked out then,
  // without enabling the decoder.
  ASSERT_OK(zuvo_mgmt_env_set_uint32_by_name("zarko.image_cache_size_mb", true, 75));
  decoder_rig rig;
  // Both sizes follow from the reduced 70 MB, not the 75 asked for: 233 tiles for each MB, 16310
  // in all, and one temporal reference for each MB.
  EXPECT_EQ(rig.config.tile_cache_tiles, 70u * 233);
  EXPECT_EQ(rig.config.temporal_refs, 70u);
  EXPECT_TRUE(log_contains("Overriding cache size from 75 MB to 70 MB due to memory constraint"));
}

TEST(controller, the_parameter_block_has_its_fields_where_the_server_puts_them) {
  // Neighbouring fields get different values, so that reading one from the wrong place shows up.
  const parameter_block block{{0x04030201, 0x8765430A, 0x0000C5A8, 0xC4834201}, {9}};
  coding_parameters p;
  unpack_parameter_block(block, p);
  EXPECT_THAT((std::array{p.colour_scale_r, p.colour_scale_b, p.param_0_16, p.param_0_24}),
              ElementsAre(1, 2, 3, 4));
  // The second word is read from its low end: 0x0A is the rounding, and then each hex digit from 3
  // to 8 is one field.
  EXPECT_THAT((std::array{p.rounding, p.plane_cap_y, p.ll_plane_cap_y, p.plane_cap_c,
                          p.ll_plane_cap_c, p.ll_extra_planes_y, p.ll_extra_planes_c}),
              ElementsAre(10, 3, 4, 5, 6, 7, 8));
  EXPECT_THAT((std::array{p.rice_parameter, p.param_2_8}), ElementsAre(2, 0xC5));
  EXPECT_THAT((std::array{p.combined_mask_keep_ctx, p.text_object_mask_keep_ctx,
                          p.background_keep_ctx, p.block_info_keep_ctx}),
              ElementsAre(false, true, false, true));
  // Each byte of the last word describes one context: the state in the low bits, 0x40 for the mps
  // and 0x80 for plain bits. So 0x42 is state 2 with mps set, and 0xC4 is state 4 with both.
  EXPECT_THAT((std::array{p.combined_mask_init_state, p.text_object_mask_init_state,
                          p.background_init_state, p.block_info_init_state}),
              ElementsAre(1, 2, 3, 4));
  EXPECT_THAT((std::array{p.combined_mask_init_mps, p.text_object_mask_init_mps,
                          p.background_init_mps, p.block_info_init_mps}),
              ElementsAre(false, true, false, true));
  EXPECT_THAT((std::array{p.combined_mask_plain_bits, p.text_object_mask_plain_bits,
                          p.background_plain_bits, p.block_info_plain_bits}),
              ElementsAre(false, false, true, true));
  // Packing must restore the words bit for bit, so a field that is unpacked but not packed again
  // would be noticed.
  EXPECT_EQ(pack_parameter_block(p).words, block.words);
  EXPECT_EQ(pack_parameter_block(p).band_shift_table, block.band_shift_table);
}

// Whatever the slices hold, the decoder threads work in memory that the slots made beforehand.
TEST(controller, decodes_without_allocating) {
  if (!can_count_allocations()) GTEST_SKIP() << "the sanitizer keeps operator new";
  decoder_rig rig{{.threads = 8}};
  ASSERT_OK(rig.enable(plain_setup(1024, 128)));
  const auto slices_of_round = [](int round) {
    std::vector<testbed::coded_slice> slices;
    for (uint8_t fsp = 0; fsp < 2; ++fsp) {
      handmade_slice text{.fsp = fsp, .id = static_cast<uint8_t>(2 * round + fsp), .width = 1024};
      slices.push_back(text.fill(0x102030 + round));
      // In round 1 the texts have ids 2 and 3 and the pictures 10 and 11. The pictures come last
      // in their strips, so the frame hash is made from their ids.
      const auto id = static_cast<uint8_t>(2 * round + 8);
      handmade_slice picture{.fsp = fsp, .id = static_cast<uint8_t>(id + fsp), .width = 1024};
      if (fsp == 1) picture.hash = frame_hash({id, static_cast<uint8_t>(id + 1)});
      for (int mb_x = 0; mb_x < 64; ++mb_x) {
        // A macroblock column of a strip is 2 blocks wide and 8 high: quadrant 5 is the right
        // block of the third row. All 64 columns together fill the strip with picture.
        for (int quadrant = 0; quadrant < 16; ++quadrant) {
          picture.picture(2 * mb_x + quadrant % 2, quadrant / 2);
        }
      }
      slices.push_back(picture);
    }
    return slices;
  };
  // The first round runs uncounted, so that whatever is set up on first use is done before
  // counting starts.
  for (const testbed::coded_slice& slice : slices_of_round(0)) rig.push(slice);
  rig.finish();

  const std::vector<testbed::coded_slice> counted = slices_of_round(1);
  // Only threads whose names start with this prefix are counted, so what the test itself allocates
  // while pushing and collecting does not matter.
  start_counting_allocations({"decoder_thread_"});
  for (const testbed::coded_slice& slice : counted) rig.push(slice);
  const slice_results results = rig.finish();
  EXPECT_EQ(stop_counting_allocations(), 0u);
  EXPECT_THAT(results, testing::Each(testing::Field(&sZUVO_IMG_DECODER_SLICE_RESULT::status,
                                                    ZUVO_IMG_DECODER_STATUS_OK)));
  EXPECT_EQ(rig.frame.at(1023, 127), grey);
}

}  // namespace
}  // namespace zarko::test
