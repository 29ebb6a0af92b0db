// Round-trip estimation and bandwidth control, on a clock of the test's own.
#include "transport/media/bandwidth.h"

#include <cmath>

#include "testbed/session/support.h"

namespace zarko::test {
namespace {

// The samples share time 0, so no minimum grows old between them.
round_trip measured(std::initializer_list<uint32_t> samples) {
  round_trip rtt;
  for (const uint32_t sample : samples) rtt.add_sample(sample, 0, 50);
  return rtt;
}

// Sending at this many kB/s; the first sample of the fast average counts half.
bandwidth_control sending_at(double rate, const bandwidth_config& config = {}) {
  bandwidth_control control{config};
  // For 1000 kB/s the sample is 16. Half of it counts, and 8 times 125 gives 1000 again.
  control.add_tx_sample(2 * rate / 125);
  return control;
}

constexpr uint64_t now_us = 6'000'000;

tx_rate_meter steady_meter(uint32_t rate) {
  tx_rate_meter meter;
  // A hundred steps of 60 ms that end at now_us. At 700 kB/s each step carries 42,000 bytes.
  for (uint64_t time = 60'000; time <= now_us; time += 60'000)
    meter.update_tx_rate(rate * 60, time);
  return meter;
}

TEST(media_round_trip, gives_the_timeout_and_ages_its_minimum) {
  EXPECT_EQ(measured({}).rto, 1000u);
  EXPECT_EQ(measured({40}).rto, 160u);
  // The fields are scaled: 339 / 8 is about 42.4, an eighth of the way from 40 to 60, and 79 / 4
  // is 19.75.
  const round_trip second = measured({40, 60});
  EXPECT_EQ(std::tuple(second.smoothed_x8, second.variance_x4, second.rto),
            std::tuple(339u, 79u, 161u));

  // By time 1000 the old minimum of 30 has expired. The new sample replaces it even when larger,
  // but no higher than 50, the last argument: 60 gives 50.
  for (const auto& [sample, minimum] : {std::pair{45, 45}, {35, 35}, {60, 50}}) {
    round_trip rtt = measured({30});
    rtt.add_sample(sample, 1000, 50);
    EXPECT_EQ(rtt.minimum, minimum);
  }
}

TEST(media_rates, the_send_rate_errs_low_and_the_receive_rate_high) {
  tx_rate_meter tx = steady_meter(700);
  rx_rate_meter rx{now_us - 100'000};
  // 70,000 bytes in 100 ms are 700 kB/s, the same as the sender's rate.
  rx.update_rx_rate(70'000, now_us);
  tx.update_tx_rate(0, now_us + 100'000);
  rx.update_rx_rate(0, now_us + 100'000);
  // After 100 ms of silence the send rate has decayed twice, to about 618.5. The receive rate
  // still gives 700, and only its current value decays. The sender can also look back 100 ms to
  // the 700 from before.
  EXPECT_NEAR(tx.rate(), 700 * 0.94 * 0.94, 1e-6);
  EXPECT_NEAR(tx.get_tx_rate_at_age(100, now_us + 100'000), 700, 1e-6);
  EXPECT_NEAR(rx.rate(), 700, 1e-6);
  EXPECT_NEAR(rx.current_rate(), 700 * 0.94 * 0.94, 1e-6);
}

TEST(media_bandwidth, limits_are_brought_into_range) {
  // A limit of 0 gives the largest ceiling, 115200, and nothing goes below 13. When the two cross
  // at construction the floor wins: a limit of 5 with a floor of 40 gives 40 for both.
  const struct {
    uint32_t limit, floor;
    double expected_ceiling, expected_floor;
  } cases[]{{2500, 12, 2500, 13},
            {0, 0, 115200, 13},
            {200000, 200000, 115200, 115200},
            {5, 40, 40, 40},
            {13, 0, 13, 13}};
  for (const auto& each : cases) {
    const bandwidth_control control{{.limit = each.limit, .floor = each.floor}};
    EXPECT_EQ(std::pair(control.ceiling(), control.floor()),
              std::pair(each.expected_ceiling, each.expected_floor));
  }
  bandwidth_control control{{.limit = 12500, .floor = 100}};
  EXPECT_FALSE(control.accept_peer_ceiling(20000));
  // A peer may lower the ceiling but not raise it. Its 5 becomes 13 and takes the floor of 100
  // down with it.
  EXPECT_TRUE(control.accept_peer_ceiling(5));
  EXPECT_EQ(std::pair(control.ceiling(), control.floor()), std::pair(13.0, 13.0));
  // A floor that comes later stops at the ceiling, and a lower limit takes the floor down.
  control.set_floor(100);
  EXPECT_EQ(control.floor(), 13.0);
  // Enough traffic to allow a climb, so it is the ceiling that holds the rate at 13.
  control.count_sent(300'000);
  control.update_on_loss(0, {}, 250);
  EXPECT_EQ(control.active(), 13.0);
  bandwidth_control limited{{.limit = 12500, .floor = 100}};
  limited.set_limit(50);
  EXPECT_EQ(std::pair(limited.ceiling(), limited.floor()), std::pair(50.0, 50.0));
}

TEST(media_bandwidth, repeated_loss_lowers_it_from_the_current_rate) {
  // About 0.0485, which takes 1000 down to about 951.5. With a target of 2000, above the current
  // rate, a quarter of the cut applies and leaves about 987.9.
  const double cut = 0.2 * 0.25 / std::sqrt(1.0625);
  for (const auto& [target, expected] :
       {std::pair{0.0, 1000 * (1 - cut)}, {2000.0, 1000 * (1 - cut / 4)}}) {
    bandwidth_control control = sending_at(1000, {.target = target});
    control.update_on_loss(4, {}, 200);
    // The first report of loss changes nothing; 1152 is the starting value. The next one cuts from
    // the 1000 being sent, not from 1152.
    EXPECT_EQ(control.active(), 1152);
    control.update_on_loss(1, {}, 200);  // no time has passed
    EXPECT_NEAR(control.active(), expected, 1e-6);
  }
}

TEST(media_bandwidth, loss_does_not_push_it_below_a_tcp_flow) {
  bandwidth_control control = sending_at(200, {.loss_sensitivity = 0, .mss = 1100});
  for (int i = 0; i < 900; ++i) control.count_sent(100);
  control.update_on_loss(9, measured({40}), 200);
  // 9 losses in 900 packets are 1 %, and 1 / sqrt(0.01) is the 10 in this formula. It comes to
  // 330, above the 200 being sent.
  EXPECT_NEAR(control.active(), 1.5 * 10 * 1100 / 50, 1e-6);
}

TEST(media_bandwidth, climbs_only_while_it_is_used) {
  const round_trip rtt = measured({10});
  bandwidth_control control;
  EXPECT_FALSE(control.update_on_loss(0, rtt, 99));
  // 300,000 bytes in 250 ms are 1200 kB/s, more than the 1152 allowed, so the rate may climb, to
  // about 1180.7.
  control.count_sent(300'000);
  EXPECT_TRUE(control.update_on_loss(0, rtt, 250));
  const double gain = 8 - 7 / std::sqrt(2);
  const double climbed = 1152 + (0.15 + 0.02 / 64) * 0.25 * 125 * gain / 0.5;
  EXPECT_NEAR(control.active(), climbed, 1e-6);
  // Only 400 kB/s over the next 250 ms, so the rate stays where it is.
  control.count_sent(100'000);
  control.update_on_loss(0, rtt, 500);
  EXPECT_NEAR(control.active(), climbed, 1e-6);
}

TEST(media_bandwidth, follows_the_peers_receive_rate) {
  // The sender runs at a steady 700 in each case. A peer at 500 halves the starting 1152 to 576,
  // while 650 is close enough to change nothing. With a latency sensitivity set, the cut waits
  // until the round trip has grown above its minimum.
  const struct {
    const char* what;
    bandwidth_config config;
    round_trip rtt;
    uint32_t peer_rate;
    double expected;
  } cases[]{
      {"overrun", {}, measured({10}), 500, 576},
      {"the peer keeps up", {}, measured({10}), 650, 1152},
      {"no queue yet", {.latency_sensitivity_ms = 75}, measured({10}), 500, 1152},
      {"a queue", {.latency_sensitivity_ms = 75}, measured({10, 90}), 500, 576},
      {"a large round trip", {}, measured({10, 400}), 900, 630},
      {"high latency", {.floor = 100}, measured({10, 1200}), 900, 100},
      {"compensation off", {.rtt_compensation = false}, measured({10}), 500, 1152},
  };
  for (auto each : cases) {
    bandwidth_control control{each.config};
    control.update_on_rate(each.peer_rate, each.rtt, steady_meter(700), now_us);
    EXPECT_NEAR(control.active(), each.expected, 1e-6) << each.what;
  }
}

TEST(media_bandwidth, holds_while_the_peer_falls_behind) {
  round_trip rtt = measured({10});
  bandwidth_control control{{.latency_sensitivity_ms = 75}};
  // As in the case without a queue above, the shortfall of 500 against 700 lowers nothing. It must
  // still be remembered, so that the loss-free report below does not raise the rate.
  control.update_on_rate(500, rtt, steady_meter(700), now_us);
  control.count_sent(1'000'000);
  control.update_on_loss(0, rtt, 6000);
  EXPECT_EQ(control.active(), 1152);
}

}  // namespace
}  // namespace zarko::test
