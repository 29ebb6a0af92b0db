// The state of the path to the peer, under its lock. bandwidth.cpp has the arithmetic.
#include "transport/media/link.h"

#include <algorithm>
#include <numeric>

#include "config/env.h"
#include "config/perf_mon.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

enum network_counter : uint32_t {
  round_trip_counter = 0,
  rx_rate_counter = 2,
  ceiling_counter = 7
};

constexpr uint32_t min_tx_stats_interval_ms = 50;
constexpr double reported_kBps_per_mbps = 128;
constexpr uint32_t pings_to_zero_quality = 4;

void publish(network_counter counter, double value) {
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_NETWORK, counter,
                               static_cast<uint64_t>(value));
}

// The keys are kbit/s.
uint32_t env_kBps(std::string_view name) { return env_uint32(name) / 8; }

bandwidth_config read_bandwidth_config(uint32_t peer_link_rate_kbps, uint32_t payload_size) {
  return {.limit = std::min(env_kBps("zarko.device_bandwidth_limit"), peer_link_rate_kbps / 8),
          .floor = env_kBps("zarko.device_bandwidth_floor"),
          .target = static_cast<double>(env_kBps("zarko.device_bandwidth_target")),
          .increase_threshold = env_uint32("zarko.device_bandwidth_increase_threshold") / 100.0,
          .recovery = env_uint32("zarko.bw_recovery") / 1000.0,
          .loss_sensitivity = env_uint32("zarko.loss_sensitivity_ppm") / 1e6,
          .latency_sensitivity_ms = env_uint32("zarko.latency_sensitivity_threshold_ms"),
          .latency_overrun_ms = env_uint32("zarko.latency_overrun_threshold_ms"),
          .rtt_compensation = env_uint32("zarko.bw_rtt_compensation") != 0,
          .mss = static_cast<double>(payload_size)};
}

void publish_initial_ceiling(double ceiling) {
  const uint32_t link_rate = env_uint32("zarko.max_link_rate");
  const uint32_t whole_eighth = link_rate / 8;
  const auto ceiling_kbps =
      whole_eighth == ceiling ? link_rate : static_cast<uint32_t>(ceiling * 8);
  publish(ceiling_counter, ceiling_kbps);
  ZUVO_LOG_DETAIL(
      MGMT_ZARKO_DATA,
      "env_bandwidth=%d, env_bandwidth/8=%d, cblk.protocol_cblk.bw_ceiling=%g, temp_perf_bw_limit=%d",
      link_rate, whole_eighth, ceiling, ceiling_kbps);
}

uint64_t sum(const per_media_chan<uint64_t>& counters) {
  return std::accumulate(counters.begin(), counters.end(), uint64_t{0});
}

}  // namespace

void media_link::reset_tx_rate_history() {
  const std::scoped_lock lock{mutex_};
  tx_meter_ = tx_rate_meter{zuvo_rtos_clock_get_us()};
}

void media_link::reset_rx_rate() {
  const std::scoped_lock lock{mutex_};
  rx_meter_ = rx_rate_meter{zuvo_rtos_clock_get_us()};
}

void media_link::open(uint32_t peer_link_rate_kbps, uint32_t payload_size) {
  const bandwidth_config config = read_bandwidth_config(peer_link_rate_kbps, payload_size);
  const std::scoped_lock lock{mutex_};
  counters_ = {};
  peer_reported_losses_ = unanswered_pings_ = losses_to_report_ = 0;
  rtt_ = {};
  rto_ = rtt_.rto;
  tx_stats_time_ms_ = media_clock_ms();
  tx_stats_bytes_ = 0;
  bandwidth_ = bandwidth_control{config, media_clock_ms()};
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                "zuvo_mgmt_zarko_data_open: active=%g target=%g floor=%g ceil=%g wan=%g",
                bandwidth_.active(), config.target, bandwidth_.floor(), bandwidth_.ceiling(), 0.0);
  apply_pacing();
  publish_initial_ceiling(bandwidth_.ceiling());
}

void media_link::close() {
  const uint32_t limit = env_kBps("zarko.device_bandwidth_limit");
  zuvo_vgmac_set_tx_rates(2 * limit, limit);
}

void media_link::apply_pacing() const {
  zuvo_vgmac_set_tx_rates(static_cast<uint32_t>(2 * bandwidth_.active()),
                          static_cast<uint32_t>(bandwidth_.active()));
}

// ---- The transmit thread

void media_link::count_sent(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t length, uint32_t wire_bytes) {
  const std::scoped_lock lock{mutex_};
  tx_meter_.update_tx_rate(wire_bytes, zuvo_rtos_clock_get_us());
  ++counters_.packets_sent[id];
  counters_.bytes_sent[id] += length;
  tx_stats_bytes_ += length;
  bandwidth_.count_sent(length);
}

void media_link::count_idle_time() {
  const std::scoped_lock lock{mutex_};
  tx_meter_.update_tx_rate(0, zuvo_rtos_clock_get_us());
}

void media_link::count_ping() {
  const std::scoped_lock lock{mutex_};
  ++unanswered_pings_;
}

void media_link::update_tx_rate_stats(bool imaging_active) {
  const std::scoped_lock lock{mutex_};
  const uint32_t elapsed_ms = media_clock_ms() - tx_stats_time_ms_;
  if (elapsed_ms <= min_tx_stats_interval_ms) return;
  if (imaging_active) {
    bandwidth_.add_tx_sample(static_cast<double>(tx_stats_bytes_) * 8 / 1000 / elapsed_ms);
  } else {
    bandwidth_.clear_tx_rate();
  }
  tx_stats_time_ms_ += elapsed_ms;
  tx_stats_bytes_ = 0;
}

double media_link::tx_rate() const {
  const std::scoped_lock lock{mutex_};
  return tx_meter_.rate();
}

double media_link::rx_rate() const {
  const std::scoped_lock lock{mutex_};
  return rx_meter_.rate();
}

void media_link::log_rates() const {
  const std::scoped_lock lock{mutex_};
  ZUVO_LOG_INFO(
      MGMT_ZARKO_DATA, "Tx thread info: bw limit = %d, avg tx = %0.1f, avg rx = %0.1f (KBytes/s)",
      static_cast<int>(bandwidth_.active()), bandwidth_.tx_slow_mbps() * 125, rx_meter_.rate());
}

void media_link::log_round_trip() {
  const std::scoped_lock lock{mutex_};
  ZUVO_LOG_INFO(
      MGMT_ZARKO_DATA,
      "Tx thread info: round trip time (ms) = %3d, variance = %3d, rto = %3d, last = %3d, max = %3d",
      rtt_.smoothed(), rtt_.variance(), rtt_.rto, rtt_.last, rtt_.largest);
  rtt_.largest = 0;
}

// ---- The receive thread

void media_link::count_received(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t wire_bytes, bool dropped) {
  const std::scoped_lock lock{mutex_};
  if (rx_meter_.update_rx_rate(wire_bytes, zuvo_rtos_clock_get_us())) {
    publish(rx_rate_counter, rx_meter_.current_rate() * 8 + 0.5);
  }
  if (dropped) {
    ++counters_.packets_dropped[id];
  } else {
    ++counters_.packets_received[id];
    counters_.bytes_received[id] += wire_bytes;
  }
}

void media_link::count_dropped(eZUVO_ZARKO_DATA_MEDIA_CHAN id) {
  const std::scoped_lock lock{mutex_};
  ++counters_.packets_dropped[id];
}

void media_link::count_lost(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t lost) {
  const std::scoped_lock lock{mutex_};
  counters_.packets_lost[id] += lost;
  losses_to_report_ += lost;
}

void media_link::on_pong(uint32_t ping_time_ms) {
  const uint32_t now = media_clock_ms();
  const auto rtt = static_cast<uint32_t>(std::max(ms_since(ping_time_ms, now), 0));
  const uint32_t slew_rate = std::max(env_uint32("zarko.min_rtt_aging_slew_rate"), 1u);
  publish(round_trip_counter, rtt);

  const std::scoped_lock lock{mutex_};
  unanswered_pings_ = 0;
  rtt_.add_sample(rtt, now, slew_rate);
  rto_ = rtt_.rto;
}

void media_link::on_peer_ceiling(uint32_t ceiling) {
  const std::scoped_lock lock{mutex_};
  if (bandwidth_.accept_peer_ceiling(ceiling)) publish(ceiling_counter, bandwidth_.ceiling() * 8);
}

void media_link::zarko_data_update_bandwidth_on_loss(uint32_t lost) {
  const std::scoped_lock lock{mutex_};
  peer_reported_losses_ += lost;
  if (bandwidth_.update_on_loss(lost, rtt_, media_clock_ms())) apply_pacing();
}

void media_link::zarko_data_update_bandwidth_on_rate_notification(uint32_t peer_rate) {
  const std::scoped_lock lock{mutex_};
  if (bandwidth_.update_on_rate(peer_rate, rtt_, tx_meter_, zuvo_rtos_clock_get_us()))
    apply_pacing();
}

// ---- Configuration

void media_link::mgmt_zarko_data_env_cback(uint32_t events, uint32_t key_index) {
  constexpr uint32_t known_events = 0xF;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "(mgmt_zarko_data_env_cback): event mask: 0x%x", events);
  if (events & ZUVO_MGMT_ENV_EVENT_CHANGED) on_key_changed(key_index);
  if (events & ~known_events) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "(mgmt_zarko_data_env_cback): UNPROCESSED EVENTS: 0x%x!",
                    events & ~known_events);
  }
}

void media_link::on_key_changed(uint32_t key_index) {
  const auto new_value = [&](std::string_view name) -> std::optional<uint32_t> {
    if (key_index != mgmt_zuvo_env_get_index_by_name(name)) return std::nullopt;
    return env_uint32(name);
  };
  const std::scoped_lock lock{mutex_};
  if (const auto target = new_value("zarko.device_bandwidth_target")) {
    // It applies from the next open.
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Data manager received new bw target: %d kByte/s", *target / 8);
  } else if (const auto floor = new_value("zarko.device_bandwidth_floor")) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Data manager received new bw floor: %d kByte/s", *floor / 8);
    bandwidth_.set_floor(*floor / 8);
  } else if (const auto limit = new_value("zarko.device_bandwidth_limit")) {
    const char* role = zuvo_device_is_client ? "Client" : "Server";
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Data manager received new %s bw ceiling: %d kByte/s", role,
                  *limit / 8);
    bandwidth_.set_limit(*limit / 8);
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "Bandwidth Management for %s: Ceiling = %lf, Floor = %lf, Active = %lf", role,
                    bandwidth_.ceiling(), bandwidth_.floor(), bandwidth_.active());
  } else if (const auto audio_limit = new_value("zarko.audio_bandwidth_limit")) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Bandwidth Management : Change in audio_bandwidth_limit = %d",
                  *audio_limit);
  }
}

// ---- Statistics

void media_link::log_limits() const {
  const std::scoped_lock lock{mutex_};
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "B/W Management : Ceiling = %lf, Floor = %lf, Active = %lf",
                  bandwidth_.ceiling(), bandwidth_.floor(), bandwidth_.active());
}

sZUVO_ZARKO_DATA_CHAN_STATS media_link::chan_statistics() const {
  const std::scoped_lock lock{mutex_};
  sZUVO_ZARKO_DATA_CHAN_STATS stats = counters_;
  stats.active_bandwidth_mbps = bandwidth_.active() / reported_kBps_per_mbps;
  stats.smoothed_bandwidth_mbps = bandwidth_.smoothed_active() / reported_kBps_per_mbps;
  stats.tx_rate_fast_mbps = bandwidth_.tx_fast_mbps();
  stats.tx_rate_slow_mbps = bandwidth_.tx_slow_mbps();
  stats.smoothed_rtt_ms = rtt_.smoothed();
  stats.last_rtt_ms = rtt_.last;
  return stats;
}

sZUVO_ZARKO_DATA_STATS media_link::statistics() const {
  const std::scoped_lock lock{mutex_};
  return {.packets_sent = sum(counters_.packets_sent),
          .tx_packets_lost = peer_reported_losses_,
          .bytes_sent = sum(counters_.bytes_sent),
          .packets_received = sum(counters_.packets_received),
          .rx_packets_lost = sum(counters_.packets_lost),
          .bytes_received = sum(counters_.bytes_received),
          .active_bandwidth_mbps = bandwidth_.active() / reported_kBps_per_mbps,
          .tx_rate_fast_mbps = bandwidth_.tx_fast_mbps(),
          .tx_rate_slow_mbps = bandwidth_.tx_slow_mbps(),
          .smoothed_rtt_ms = rtt_.smoothed()};
}

uint32_t media_link::connection_quality() const {
  const std::scoped_lock lock{mutex_};
  return 100 - 100 / pings_to_zero_quality * std::min(unanswered_pings_, pings_to_zero_quality);
}

}  // namespace zarko
