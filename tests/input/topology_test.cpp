// Finding the client's displays, and fitting the layout that the host application asks for to
// what they can show.
#include "input/ddc/topology.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace ddc;

std::vector<uint8_t> edid_bytes(const edid_slot& slot) {
  return {slot.begin(), slot.begin() + edid_block_size};
}

void fix_checksum(edid_slot& slot) {
  uint8_t sum = 0;
  for (size_t at = 0; at < edid_block_size - 1; ++at) sum += slot[at];
  slot[edid_block_size - 1] = uint8_t(-sum);
}

// The default EDID with the given standard mode as its native one.
edid_slot with_native(uint32_t mode, uint8_t display = 0) {
  edid_slot slot = default_edid(display);
  sZUVO_DMT_TIMING timing;
  zuvo_dmt_get_standard_timing(mode, timing);
  zuvo_dmt_build_edid_dtd(timing, base_block(slot));
  return slot;
}

// It lists 1920 by 1080 and 1920 by 1200, and nothing smaller.
edid_slot large_modes_only() {
  edid_slot slot = with_native(10);
  slot[35] = slot[36] = slot[37] = 0;
  for (size_t at = 38; at < 54; ++at) slot[at] = 0x01;
  fix_checksum(slot);
  return slot;
}

platform::monitor monitor_with(const edid_slot& slot) {
  return {.adapter = "card0", .name = "HDMI-A-1", .edid = edid_bytes(slot)};
}

struct fitted {
  std::vector<sZUVO_DISPLAY_TOPOLOGY> entries;
  std::vector<uint32_t> rotations;
  std::vector<message> to_post;
  eZUVO_ERR status;
};

fitted fit(display_set& set, std::vector<sZUVO_DISPLAY_TOPOLOGY> entries) {
  fitted result{std::move(entries)};
  result.rotations.resize(result.entries.size());
  result.status = fit_topology(set, result.entries, result.rotations, result.to_post);
  return result;
}

std::pair<int32_t, int32_t> size_of(const sZUVO_DISPLAY_TOPOLOGY& entry) {
  return {entry.width, entry.height};
}

TEST(display_discovery, without_monitors_gives_four_displays_with_the_default_edids) {
  const display_set set = discover_displays({});
  EXPECT_EQ(set.found, 4u);
  for (uint8_t index = 0; index < 4; ++index) {
    EXPECT_TRUE(set.displays[index].is_connected());
    EXPECT_EQ(set.displays[index].edid.get(), default_edid(index));
    EXPECT_EQ(set.displays[index].native.width(), 2560);
  }
}

TEST(display_discovery, keeps_monitors_with_a_usable_edid_side_by_side) {
  edid_slot no_timing = default_edid(0);
  std::fill(no_timing.begin() + 54, no_timing.begin() + 72, 0);
  const platform::monitor monitors[] = {
      monitor_with(with_native(10)),
      {.adapter = "card0", .name = "DP-1"},  // no EDID
      monitor_with(no_timing),
      monitor_with(with_native(1)),
  };
  const display_set set = discover_displays(monitors);
  EXPECT_EQ(set.found, 2u);
  EXPECT_EQ(set.displays[0].native.width(), 1920);
  EXPECT_EQ(set.displays[1].native.width(), 1280);
  EXPECT_EQ(set.displays[1].layout.x, 1920);
  EXPECT_EQ(set.displays[1].layout.width, 1280u);
  EXPECT_TRUE(set.displays[1].is_connected());
  EXPECT_FALSE(set.displays[2].is_attached());
  EXPECT_EQ(set.displays[2].state.get(), display_state::disconnected);
}

TEST(topology_fitting, keeps_a_size_that_the_edid_lists) {
  display_set set = discover_displays({});
  const fitted result = fit(set, {{0, 0, 2560, 1440}});
  EXPECT_OK(result.status);
  EXPECT_EQ(size_of(result.entries[0]), std::pair(2560, 1440));
  EXPECT_EQ(result.rotations[0], 0u);
  EXPECT_TRUE(result.to_post.empty());
}

TEST(topology_fitting, takes_the_best_fit_then_a_fit_in_one_direction_then_the_smallest) {
  edid_slot listed_to_1080 = with_native(10);  // and the default's smaller modes
  std::fill(listed_to_1080.begin() + 72, listed_to_1080.begin() + 90, 0);
  fix_checksum(listed_to_1080);
  display_set set = discover_displays(std::array{monitor_with(listed_to_1080)});
  EXPECT_EQ(size_of(fit(set, {{0, 0, 1920, 1200}}).entries[0]), std::pair(1920, 1080));

  display_set large = discover_displays(std::array{monitor_with(large_modes_only())});
  // Nothing is small enough: the narrowest.
  EXPECT_EQ(size_of(fit(large, {{0, 0, 800, 600}}).entries[0]), std::pair(1920, 1080));
  // Portrait, and nothing fits the width: the tallest that fits the height.
  EXPECT_EQ(size_of(fit(large, {{0, 0, 1000, 1100}}).entries[0]), std::pair(1920, 1080));
  EXPECT_EQ(size_of(fit(large, {{0, 0, 1000, 1250}}).entries[0]), std::pair(1920, 1200));
}

TEST(topology_fitting, puts_the_display_at_the_origin_first) {
  display_set set = discover_displays({});
  const fitted result = fit(set, {{2560, 0, 1920, 1200}, {0, 0, 2560, 1440}});
  EXPECT_OK(result.status);
  EXPECT_EQ(result.entries[0].x, 0);
  EXPECT_EQ(size_of(result.entries[0]), std::pair(2560, 1440));
  EXPECT_EQ(size_of(result.entries[1]), std::pair(1920, 1200));
}

TEST(topology_fitting, with_edid_modification_rewrites_the_edid_and_replugs_the_display) {
  display_set set = discover_displays({});
  set.edid_modification_enabled = true;
  const fitted result = fit(set, {{0, 0, 1920, 1080}});
  EXPECT_OK(result.status);
  EXPECT_EQ(size_of(result.entries[0]), std::pair(1920, 1080));
  ASSERT_EQ(result.to_post.size(), 1u);
  EXPECT_EQ(result.to_post[0], (message{.type = EVENT_MGMT_DDC_TOGGLE_HOTPLUG, .display = 0}));
  sZUVO_DMT_TIMING now;
  ASSERT_OK(zuvo_dmt_calc_dmt_from_edid(now, base_block(set.displays[0].edid.get())));
  EXPECT_EQ(now.width(), 1920);
  EXPECT_EQ(now.height(), 1080);

  // Turned on its side only for an exact fit.
  const fitted portrait = fit(set, {{0, 0, 1080, 1920}});
  EXPECT_EQ(portrait.rotations[0], 1u);
  EXPECT_EQ(size_of(portrait.entries[0]), std::pair(1920, 1080));
  EXPECT_TRUE(portrait.to_post.empty());  // the EDID says so already
}

// What a server wrote into a slot can be anything; the fitting falls back on the default EDID, and
// the display's own comes back when the server's changes are undone.
TEST(topology_fitting, survives_an_edid_that_the_server_overwrote) {
  for (const bool modification : {false, true}) {
    SCOPED_TRACE(modification);
    display_set set = discover_displays(std::array{monitor_with(with_native(10))});
    set.edid_modification_enabled = modification;
    edid_slot garbage = default_edid(0);
    std::fill(garbage.begin() + 54, garbage.begin() + 72, 0);  // a header, and no timing
    set.displays[0].edid.override_with(garbage);
    const fitted result = fit(set, {{0, 0, 2560, 1440}});
    EXPECT_OK(result.status);
    // The default EDID lists the size; of the standard modes and the native one, this fits best.
    EXPECT_EQ(size_of(result.entries[0]),
              modification ? std::pair(2048, 1152) : std::pair(2560, 1440));

    set.displays[0].edid.restore();
    EXPECT_EQ(set.displays[0].edid.get(), with_native(10));
  }

  display_set cleared = discover_displays({});
  cleared.displays[0].edid.override_with({});
  EXPECT_EQ(fit(cleared, {{0, 0, 2560, 1440}}).status, ZUVO_ERR_NOT_READY);
}

}  // namespace
}  // namespace zarko::test
