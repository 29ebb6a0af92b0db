// The frame buffer, the overlay and the network indicator.
#include "plugin/network_indicator.h"
#include "runtime/rtos.h"
#include "tests/plugin/hosted.h"

namespace zarko::test {
namespace {

using namespace plugin;
using testing::Each;
using testing::ElementsAre;
using testing::FieldsAre;

// Covers the way from the decoder to the host's screen, and the icon that is laid over it. The
// fixture's tests call the display functions that the plug-in handed to the recorded managers, and
// read the outcome from the host's state; the plain tests call the overlay, the meter and the icon
// chooser directly. A poll measures the quality, the quality picks an icon, and the icon is
// blended into an update and taken off again. Tests of the icon start from a white frame, so that
// a pixel left behind shows.
constexpr uint32_t white = 0x00FFFFFF;

class display : public hosted {
 protected:
  static std::span<uint32_t> allocate(uint32_t width, uint32_t height) {
    uint32_t* pixels = nullptr;
    EXPECT_OK(
        managers().display.allocate_external_fb(width, height, pixels, {{{0, 0, width, height}}}));
    return {pixels, width * height};
  }

  // Without the networkIndicator entry the plug-in draws its own icon over the picture; with it,
  // the host gets the figures. The 50 ms interval keeps waits for a poll short.
  void start_with_indicator(bool host_shows_it) {
    start({.edit_table =
               [=](auto& table) {
                 if (!host_shows_it) table.networkIndicator = nullptr;
               }},
          "zarko.enable_network_indicator = 1\nzarko.network_indicator_interval = 50\n");
  }
};

TEST_F(display, the_host_gives_the_buffer_and_shows_what_changes) {
  start();
  const display_host decoder = managers().display;
  EXPECT_OK(decoder.update_display(0, 0, 1, 1));
  EXPECT_EQ(settled().updates, 0u);

  uint32_t* pixels = nullptr;
  ASSERT_OK(decoder.allocate_external_fb(64, 32, pixels, {{{0, 0, 32, 32}, {}, {32, 0, 64, 16}}}));
  EXPECT_THAT(std::vector(pixels, pixels + 64 * 32), Each(0xFF000000));
  host_state seen = host->state();
  EXPECT_THAT((std::bit_cast<std::array<uint32_t, 13>>(seen.format)),
              ElementsAre(64, 32, 24, 32, 256, 2, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 60));
  EXPECT_THAT(seen.displays, ElementsAre(FieldsAre(0, 0, 32, 32), FieldsAre(32, 0, 64, 16)));

  pixels[5 * 64 + 3] = 0x123456;
  EXPECT_OK(decoder.update_display(2, 4, 8, 16));
  seen = host->state();
  EXPECT_THAT(seen.last_update, FieldsAre(2, 4, 10, 20));
  EXPECT_EQ(seen.screen.at(3, 5), 0x123456u);

  // 60 + 0xFFFFFFFF wraps round to 59 in 32 bits, which would put the right edge left of the
  // start. Both edges are cut to the buffer, 64 by 32.
  EXPECT_OK(decoder.update_display(60, 0, 0xFFFFFFFF, 100));
  EXPECT_THAT(host->state().last_update, FieldsAre(60, 0, 64, 32));
}

TEST_F(display, a_buffer_that_cannot_be_had_is_no_success) {
  static uint32_t asked_for = 0;
  start({.edit_table = [](auto& table) {
    table.allocateFramebuffer = [](void*, uint32_t size, void**) { asked_for = size; };
  }});
  const auto allocate = managers().display.allocate_external_fb;
  uint32_t untouched = 0;
  uint32_t* pixels = &untouched;
  // 32768 * 32769 pixels of 4 bytes are 4 GiB and 128 KiB. The size is refused before the host
  // could be asked for the wrapped one, so asked_for stays 0.
  EXPECT_EQ(allocate(32768, 32769, pixels, {}), ZUVO_ERR_NO_MEMORY);  // 128 KiB, in 32 bits
  EXPECT_EQ(asked_for, 0u);
  EXPECT_EQ(allocate(16, 16, pixels, {}), ZUVO_ERR_NO_MEMORY);
  EXPECT_EQ(asked_for, 1024u);

  // With this flag set the call succeeds without asking the host, which would have made asked_for
  // 4096, and leaves the caller's pointer alone.
  host->call(&api::DASetFlags, uint8_t{1}, uint8_t{0});
  EXPECT_OK(allocate(32, 32, pixels, {}));
  EXPECT_EQ(asked_for, 1024u);
  EXPECT_EQ(pixels, &untouched);
}

TEST(overlay, is_blended_over_its_part_of_an_update_and_taken_off_again) {
  // The frame ends before the icon does.
  std::vector<uint32_t> pixels(30 * 30, white);
  const frame_view frame{pixels.data(), 30, 30};
  const auto at = [&](int x, int y) -> uint32_t& { return pixels[y * 30 + x]; };

  EXPECT_TRUE(overlay_composite(frame, {0, 0, 10, 30}, signal_icons[3]).empty());
  EXPECT_TRUE(overlay_composite(frame, {0, 0, 30, 30}, transparent_icon).empty());

  const auto covered = overlay_composite(frame, {0, 0, 100, 29}, signal_icons[3]);
  // The icon's corner is at (10, 10). The frame cuts it to columns 10 to 29, the update's lower
  // edge to rows 10 to 28.
  EXPECT_EQ(covered.size(), 20u * 19);
  EXPECT_EQ(at(9, 10), white);
  EXPECT_EQ(at(10, 10), 0xFF000000);
  EXPECT_EQ(at(11, 11), 0x00BFBFBFu);  // (255 * 127 + 128 * 128) / 255
  EXPECT_EQ(at(13, 28), 0xFF00FF20);
  EXPECT_EQ(at(11, 29), white);

  at(12, 12) = 0x112233;  // the decoder, meanwhile
  // Restoring must pass over a pixel that no longer holds what the overlay put there, or it would
  // undo the decoder's work.
  overlay_restore(covered);
  EXPECT_EQ(std::exchange(at(12, 12), white), 0x112233u);
  EXPECT_THAT(pixels, Each(white));
}

TEST(overlay, icons_have_their_bars) {
  const auto bars = [](const overlay_icon& icon, uint32_t colour) {
    std::vector<int> heights;
    // The first and last columns of the bars, 3 to 6, 9 to 12 and 15 to 18, with a few outside
    // them. Heights are counted from row 18 upwards until the colour changes.
    for (const int column : {2, 3, 6, 7, 9, 12, 15, 18, 19}) {
      int height = 0;
      while (icon[(18 - height) * 22 + column] == colour) ++height;
      heights.push_back(height);
    }
    return heights;
  };
  EXPECT_THAT(bars(signal_icons[0], 0xFFFF0020), ElementsAre(0, 1, 1, 0, 1, 1, 1, 1, 0));
  EXPECT_THAT(bars(signal_icons[1], 0xFFFF0020), ElementsAre(0, 8, 8, 0, 1, 1, 1, 1, 0));
  EXPECT_THAT(bars(signal_icons[2], 0xFFFF0020), ElementsAre(0, 8, 8, 0, 12, 12, 1, 1, 0));
  EXPECT_THAT(bars(signal_icons[3], 0xFF00FF20), ElementsAre(0, 8, 8, 0, 12, 12, 16, 16, 0));
}

TEST(indicator, losses_since_the_last_poll_cap_the_quality) {
  quality_meter meter;
  sZUVO_ZARKO_DATA_STATS totals;
  // The totals only grow here, and the meter takes the difference between polls. The counts sit on
  // the limits: 1 loss still allows 100, 2 and 5 give 75, 6 and 10 give 50, 11 gives 25. Odd
  // counts go to the receiving side, even ones to the sending side.
  for (const auto& [lost, quality] :
       {std::pair{0, 100u}, {1, 100}, {2, 75}, {5, 75}, {6, 50}, {10, 50}, {11, 25}, {0, 100}}) {
    (lost % 2 ? totals.rx_packets_lost : totals.tx_packets_lost) += lost;
    EXPECT_EQ(meter.measure(100, totals).quality, quality) << lost;
  }
  // The transport has cleared its totals.
  totals = {.packets_sent = 3,
            .tx_packets_lost = 1,
            .bytes_sent = 7,
            .rx_packets_lost = 1,
            .bytes_received = 8,
            .smoothed_rtt_ms = 9};
  // One loss beside 3 packets sent is 1 / (3 + 1), or 25 percent. Two losses would allow 75, so
  // the measured 50 stands.
  EXPECT_THAT(meter.measure(50, totals), FieldsAre(50, 9, 7, 8, 25.0, 0.0));
}

TEST(indicator, the_icon_goes_after_fifteen_good_polls) {
  icon_chooser chooser;
  // 25 and 75 still belong to the lower icon, 26 and 76 to the next. The closing 50 ends the run
  // of good polls that 76 began, so the fifteen below count from nothing.
  for (const auto& [quality, icon] :
       {std::pair{0, 0}, {25, 0}, {26, 1}, {75, 2}, {76, 3}, {50, 1}}) {
    EXPECT_EQ(&chooser.choose(quality), &signal_icons[icon]) << quality;
  }
  for (int poll = 0; poll < 15; ++poll) EXPECT_EQ(&chooser.choose(100), &signal_icons[3]);
  EXPECT_EQ(&chooser.choose(100), &transparent_icon);
  EXPECT_EQ(&chooser.choose(50), &signal_icons[1]);
}

TEST_F(display, a_host_with_an_indicator_gets_the_figures) {
  start_with_indicator(true);
  with_managers(
      [](auto& transport) { transport.totals = {.bytes_sent = 1234, .smoothed_rtt_ms = 20}; });
  connect();
  ASSERT_TRUE(
      host->wait_for([](const host_state& seen) { return seen.network_quality.has_value(); }));
  EXPECT_THAT(*host->state().network_quality, FieldsAre(100, 20, 1234, 0, 0.0, 0.0));
  EXPECT_TRUE(log_contains("with client handler. in the interval of 50 ms"));
}

// The transport's totals begin again with each session, and may outgrow the last session's before
// the first poll: that poll still counts from zero.
TEST_F(display, each_session_is_measured_from_its_own_start) {
  static std::mutex mutex;
  static std::vector<sZUVO_RMQ_NETWORK_QUALITY> figures;
  const auto first_figure = [] {
    EXPECT_TRUE(wait_until([] {
      const std::scoped_lock lock{mutex};
      return !figures.empty();
    }));
    const std::scoped_lock lock{mutex};
    return std::exchange(figures, {}).front();
  };
  start({.edit_table =
             [](auto& table) {
               table.networkIndicator = [](const sZUVO_RMQ_NETWORK_QUALITY* figure) {
                 const std::scoped_lock lock{mutex};
                 figures.push_back(*figure);
               };
             }},
        "zarko.enable_network_indicator = 1\n");
  // Counted on from the first session, the second would have lost only 1 packet and scored 100.
  // Counted from zero it has lost 21, which is over 10 and gives 25 again.
  for (const auto& [received, lost] : {std::pair{100u, 20u}, {200, 21}}) {
    with_managers([&](auto& transport) {
      transport.totals = {.packets_received = received, .rx_packets_lost = lost};
    });
    connect();
    const sZUVO_RMQ_NETWORK_QUALITY figure = first_figure();
    EXPECT_EQ(figure.quality, 25u);
    EXPECT_DOUBLE_EQ(figure.rx_loss_percent, 100.0 * lost / (received + lost));
    host->disconnect();
    host->next_result();
  }
}

TEST_F(display, the_icon_shows_in_the_hosts_copy_only) {
  start_with_indicator(false);
  with_managers([](auto& transport) { transport.quality = 25; });
  const std::span<uint32_t> pixels = allocate(64, 64);
  host->run([&] { std::ranges::fill(pixels, white); });

  // With a frame buffer in place, starting the indicator repaints; twice, for the one timer.
  for (int session = 0; session < 2; ++session) {
    connect();
    EXPECT_TRUE(host->wait_for(
        [](const host_state& seen) { return seen.screen.at(13, 28) == 0xFFFF0020; }));
    // The icon is on the host's screen, yet the shared buffer is all white again. The count takes
    // its turn on the host, so it cannot fall in the middle of an update there.
    host->run([&] { EXPECT_EQ(std::ranges::count(pixels, white), 64 * 64); });
    host->disconnect();
    host->next_result();
    // A poll during the closing session could paint the icon again, so the repaint waits until the
    // session is idle.
    EXPECT_TRUE(wait_until(mgmt_sess_is_idle));
    EXPECT_OK(managers().display.update_display(0, 0, 64, 64));
    EXPECT_THAT(host->state().screen.pixels, Each(white));
  }
}

TEST_F(display, a_busy_host_does_not_stall_the_timers) {
  start_with_indicator(false);
  allocate(64, 64);
  connect();
  // The host is occupied until this function returns, while the fall to quality 0 gives the polls
  // a new icon to show. A poll that waited for the host would hold up the later timer, and fired
  // would stay false.
  host->run([] {
    with_managers([](auto& transport) { transport.quality = 0; });
    std::atomic<bool> fired = false;
    const auto later = zuvo_rtos_timer_create({.name = "later",
                                               .callback = [&] { fired = true; },
                                               .initial_ms = 500,
                                               .auto_activate = true});
    EXPECT_TRUE(wait_until([&] { return fired.load(); }));
  });
}

}  // namespace
}  // namespace zarko::test
