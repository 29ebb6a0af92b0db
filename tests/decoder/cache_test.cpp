// The two caches, by themselves and as slices use them.

#include "decoder/cache/temporal_cache.h"
#include "decoder/cache/tile_cache.h"
#include "decoder/cache/tracker.h"
#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

using missing_tile = sZUVO_IMG_DECODER_MISSING_TILE;
using testing::ElementsAre;

// All three channels are 0xE0, so a pixel marked as a cache hit stands out by the one channel that
// differs, as in 0x10E0E0.
constexpr uint32_t colour = 0xE0E0E0;

// Stores the tiles of the first strip as version 1.
handmade_slice storing(int width) { return {.width = width, .flags = slice_flag_tile_store}; }

// Of the second strip, which ends the frame.
handmade_slice recalling(std::string_view preamble, int width = 64) {
  // The hash matches only if strip 0 was last decoded with id 1. A mismatch affects repainting,
  // not the status, so a recall can be judged by its status either way.
  return {.fsp = 1, .id = 2, .width = width, .hash = frame_hash({1, 2}), .preamble = hex(preamble)};
}

TEST(tile_cache, evicts_the_least_recently_used) {
  const auto cache = std::make_unique<ClientCache>(2);
  const auto holds = [&](uint32_t key) { return cache->lookup(key, cache->lock()) != nullptr; };
  EXPECT_FALSE(cache->get_free_tile());
  cache->activate();

  cache->store(cache->get_free_tile(), 1);
  cache->store(cache->get_free_tile(), 2);
  // A lookup counts as a use. This one makes tile 1 newer than tile 2, so storing key 3 in a cache
  // of two evicts key 2.
  EXPECT_TRUE(holds(1));
  cache->store(cache->get_free_tile(), 3);
  EXPECT_FALSE(holds(2));
  EXPECT_TRUE(holds(1));

  // Tile 1 was looked up last, so this store evicts key 3 and leaves key 1 to be removed by
  // discard_display.
  cache->store(cache->get_free_tile(), tile_name{.display = 1}.key());
  cache->discard_display(0);
  EXPECT_FALSE(holds(1));
  EXPECT_TRUE(holds(tile_name{.display = 1}.key()));

  // With every tile being filled there is none to evict, and a late store is not kept.
  auto first = cache->get_free_tile();
  auto second = cache->get_free_tile();
  EXPECT_FALSE(cache->get_free_tile());
  cache->deactivate();
  cache->store(std::move(first), 4);
  EXPECT_FALSE(holds(4));
}

TEST(tile_cache, a_miss_lists_each_run_of_sources_once) {
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  decode(rig, storing(64).fill(colour));

  // Name 05c30708 comes twice in a row and is reported once. Name 00000100 is the tile that strip
  // 0 has just stored as version 1, so it is not missing.
  const auto result = decode(rig, recalling("04 00 05c30708  01 05c30708  02 00000100  03 06000100"
                                            "02 00 04 00000100 09000100  01 04 0a000100 0b000100"));
  EXPECT_EQ(result.status, ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  EXPECT_THAT(result.missing, ElementsAre(missing_tile{5, 0xC3, 7, 8}, missing_tile{6, 0, 1, 0},
                                          missing_tile{9, 0, 1, 0}, missing_tile{10, 0, 1, 0},
                                          missing_tile{11, 0, 1, 0}));

  // 0x50 is 80, the number of entries that follow. Names 7 and 8 alternate, so no entry repeats
  // the one before it and none are merged; the list stops at its limit instead.
  const std::string eighty = "50" + repeated("00 07000000 00 08000000", 40) + "00";
  EXPECT_EQ(decode(rig, recalling(eighty)).missing.size(), max_missing_tiles);
}

TEST(tile_cache, text_beside_picture_keeps_its_colour) {
  for (const bool sse2 : {true, false}) {
    decoder_rig rig{{.sse2 = sse2}};
    ASSERT_OK(rig.enable(plain_setup(64, 128)));
    // The upper left quadrant is text with a triangle of picture, and all around it is picture.
    handmade_slice slice = storing(64);
    slice.quadrant(0, 0, "1 0 0 1 1 0 1 0").picture(1, 0).picture(0, 1).picture(1, 1);
    slice.streams[stream_text_object_masks] = repeated("1", 64);
    slice.streams[stream_colours] = new_colour(0x123456);
    // Row 0 has seven set bits (0x7F) and each row below has one fewer, down to none in row 7.
    // This slants the edge: in row 0, column 0 is text and column 1 is already picture.
    for (int y = 0; y < 8; ++y) slice.streams[stream_combined_masks] += bits(0x7F >> y, 8);
    decode(rig, slice);

    ASSERT_EQ(decode(rig, recalling("01 00 00000100 00")).status, ZUVO_IMG_DECODER_STATUS_OK);
    EXPECT_EQ(rig.frame.at(0, 64), 0x123456u);
    EXPECT_EQ(rig.frame.at(1, 64), grey);
    EXPECT_EQ(first_difference(crop(rig.frame, 0, 64, 32, 32), crop(rig.frame, 0, 0, 32, 32)),
              std::nullopt);
  }
}

TEST(tile_cache, recalls_into_a_last_pair_of_one_column_and_marks_hits) {
  decoder_rig rig;
  testbed::enable_step setup = plain_setup(48, 128);
  setup.parameters.show_cache_hits = true;
  ASSERT_OK(rig.enable(setup));
  decode(rig, storing(48).fill(colour));

  // A pair is 32 columns wide, so the second one starts at column 32 and has only 16 columns here.
  // Its upper tile comes from one name, its lower tile from two.
  const auto both = recalling("01 02 00000100  01 03 14 00000100 01000100", 48);
  ASSERT_EQ(decode(rig, both).status, ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(rig.frame.at(47, 65), colour);
  EXPECT_EQ(rig.frame.at(32, 64), 0x10E0E0u);
  EXPECT_EQ(rig.frame.at(47, 95), 0x10E0E0u);
  EXPECT_EQ(rig.frame.at(32, 98), 0xE010E0u);
  EXPECT_EQ(rig.frame.at(32, 99), colour);
  EXPECT_EQ(rig.frame.at(34, 127), 0xE010E0u);
}

// A strip's epoch counts the times that its f_seq_id went down, and names its tiles with them.
TEST(tile_cache, names_tiles_by_the_epoch_of_their_strip) {
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  const auto store = [&](uint8_t id, uint16_t flags) {
    return decode(rig, handmade_slice{.id = id, .flags = flags}.fill(colour)).status;
  };
  // Recalls go to strip 1 with the same id each time, so they leave the epoch of strip 0 alone.
  const auto recall = [&](uint8_t fsid, uint8_t extfsid) {
    const std::string tile_name = "00 00" + to_hex(bytes{fsid, extfsid});
    return decode(rig, recalling("01 00" + tile_name + "00")).status;
  };

  ASSERT_EQ(store(5, slice_flag_tile_store), ZUVO_IMG_DECODER_STATUS_OK);
  ASSERT_EQ(store(4, slice_flag_tile_store), ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(recall(5, 0), ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(recall(4, 1), ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(recall(4, 0), ZUVO_IMG_DECODER_STATUS_CACHE_MISS);

  // Up to epoch 254 nothing is flushed, and epoch 255 is passed over.
  for (int epoch = 2; epoch <= 254; ++epoch) {
    // Going up to 5 keeps the epoch and going back to 4 raises it, so after each pass the strip is
    // at the epoch in the loop variable. Neither slice stores tiles.
    store(5, 0);
    store(4, slice_flag_flush_on_wrap);
  }
  EXPECT_EQ(recall(4, 1), ZUVO_IMG_DECODER_STATUS_OK);
  store(5, 0);
  // The step from 254 skips 255 and lands on 0, which flushes the strip before this slice stores
  // its own tiles. They are therefore found as (4, 0), while (5, 0) from the first round is gone.
  ASSERT_EQ(store(4, slice_flag_tile_store | slice_flag_flush_on_wrap), ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(recall(4, 1), ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  EXPECT_EQ(recall(5, 0), ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  EXPECT_EQ(recall(4, 0), ZUVO_IMG_DECODER_STATUS_OK);

  // A flush empties the strip and starts its epochs again.
  ASSERT_EQ(store(3, slice_flag_flush_tiles | slice_flag_tile_store), ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(recall(4, 0), ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  // Going from 4 to 3 would have given epoch 1; the flush makes it 0.
  EXPECT_EQ(recall(3, 0), ZUVO_IMG_DECODER_STATUS_OK);
}

TEST(caches, absent_ones_hold_and_store_nothing) {
  decoder_rig rig{{.caches = false}};
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  for (const uint16_t flags :
       {slice_flag_tile_store, slice_flag_temporal_store, slice_flag_flush_tiles}) {
    EXPECT_EQ(decode(rig, handmade_slice{.flags = flags}.fill(colour)).status,
              ZUVO_IMG_DECODER_STATUS_OK);
  }
  EXPECT_EQ(decode(rig, recalling("01 00 00000100  01 01 00 00000100 00000100")).status,
            ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  EXPECT_EQ(decode(rig, handmade_slice{.temporal_key = 0}).status, ZUVO_IMG_DECODER_STATUS_BAD_REF);
}

TEST(caches, a_slice_that_stores_into_both_activates_neither) {
  start_runtime();
  decoder_rig rig;
  ASSERT_OK(rig.enable(plain_setup(64, 128)));
  decode(rig, handmade_slice{.flags = slice_flag_tile_store | slice_flag_temporal_store}.fill(1));
  EXPECT_TRUE(log_contains("Detected temporal AND tile caching activity. Something's weird."));
  EXPECT_EQ(decode(rig, recalling("01 00 00000100 00")).status, ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  EXPECT_EQ(decode(rig, handmade_slice{.temporal_key = 0}).status, ZUVO_IMG_DECODER_STATUS_BAD_REF);
}

TEST(temporal_cache, is_fetched_from_above_the_display_and_marks_hits) {
  decoder_rig rig{{.threads = 8}};
  testbed::enable_step setup = plain_setup(64, 64);
  setup.parameters.show_cache_hits = true;
  ASSERT_OK(rig.enable(setup));
  // The references are numbered 0 to 49, so only id 3 has a place. Storing under 50 or 65535 must
  // do no harm.
  for (const uint16_t id : {3, 50, 65535}) {
    decode(rig, handmade_slice{.flags = slice_flag_temporal_store, .temporal_id = id}.fill(colour));
  }
  // Two strips up from strip 0 lies wholly above the display, so the rows can come only from the
  // temporal reference.
  handmade_slice fetch{.hash = frame_hash({1}), .temporal_key = 3, .mv_vert = -128};
  EXPECT_EQ(decode(rig, fetch.moved(0, 0)).status, ZUVO_IMG_DECODER_STATUS_OK);
  EXPECT_EQ(rig.frame.at(0, 5), 0xFF0000u);
  EXPECT_EQ(rig.frame.at(7, 7), 0xE0E010u);
  EXPECT_EQ(rig.frame.at(8, 7), 0u);

  fetch.temporal_key = 50;  // one past the last reference
  EXPECT_EQ(decode(rig, fetch).status, ZUVO_IMG_DECODER_STATUS_BAD_REF);
}

TEST(tracker, waits_only_for_older_slices_and_only_with_a_thread_to_spare) {
  start_log();
  MultiThreadedTracker tracker{3, 18};
  // Ids wrap around, so 0xFFFFFFFF is older than 2 and 3.
  tracker.add(0xFFFFFFFF);
  tracker.add(2);
  tracker.wait_older(0xFFFFFFFF);
  tracker.add(3);
  // Three slices are tracked, as many as the first constructor argument, so no thread is to spare
  // and this returns at once although two older slices remain.
  tracker.wait_older(3);
  tracker.remove(3);
  // Nothing removes 0xFFFFFFFF meanwhile, so the wait has to end by itself.
  tracker.wait_older(2);
  EXPECT_TRUE(log_contains("older than 2 to decode. Waiting for: 4294967295. Wait count 2"));
  // The class [34] covers both calls that must not wait, for 3 and for 4294967295.
  EXPECT_THAT(log_text(), testing::Not(testing::ContainsRegex("older than [34]")));
}

}  // namespace
}  // namespace zarko::test
