// The poll runs on the RTOS timer thread, under the lock that every other timer needs, so it never
// waits for the host. Start and stop touch its state only while the timer is inactive.
#include "plugin/network_indicator.h"

#include <algorithm>

#include "config/env.h"
#include "plugin/context.h"
#include "plugin/display.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace plugin {
namespace {

constexpr uint32_t shortest_interval_ms = 200;
constexpr uint32_t quality_step = 25;
constexpr uint32_t good_quality = 75;
constexpr uint32_t good_polls_shown = 15;

struct indicator {
  rtos_timer_ptr timer;  // made by the first start
  quality_meter meter;
  icon_chooser chooser;
  const overlay_icon* shown = nullptr;
};

immortal<indicator> state;

double loss_percent(uint64_t lost, uint64_t packets) {
  return packets == 0 ? 0.0
                      : 100.0 * static_cast<double>(lost) / static_cast<double>(packets + lost);
}

uint32_t quality_cap(uint64_t lost) {
  if (lost > 10) return 25;
  if (lost > 5) return 50;
  if (lost > 1) return 75;
  return 100;
}

void show(const overlay_icon* icon) {
  if (std::exchange(state->shown, icon) != icon) show_overlay(icon);
}

void poll() {
  const manager_calls& transport = context.managers;
  const sZUVO_RMQ_NETWORK_QUALITY figures =
      state->meter.measure(transport.get_connection_quality(), transport.get_statistics());
  if (context.host.networkIndicator) {
    context.host.networkIndicator(&figures);
  } else {
    show(&state->chooser.choose(figures.quality));
  }
}

void halt() {
  if (state->timer) zuvo_rtos_timer_deactivate(*state->timer);
  show(nullptr);
}

uint32_t read_setting(const char* key, uint32_t fallback) {
  uint32_t value = fallback;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint32_by_name(key, value);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CLIENT, status, "%s() unable to get %s environment variable",
                   "zuvo_zarko_client_network_indicator_start", key);
  }
  return value;
}

}  // namespace

sZUVO_RMQ_NETWORK_QUALITY quality_meter::measure(uint32_t connection_quality,
                                                 const sZUVO_ZARKO_DATA_STATS& totals) {
  // The transport clears its totals only as it opens, which may be after the first poll.
  const auto since = [&](uint64_t sZUVO_ZARKO_DATA_STATS::*total) {
    return totals.*total - (totals.*total >= previous_.*total ? previous_.*total : 0);
  };
  const uint64_t tx_lost = since(&sZUVO_ZARKO_DATA_STATS::tx_packets_lost);
  const uint64_t rx_lost = since(&sZUVO_ZARKO_DATA_STATS::rx_packets_lost);
  const sZUVO_RMQ_NETWORK_QUALITY figures{
      .quality = std::min(connection_quality, quality_cap(std::max(tx_lost, rx_lost))),
      .round_trip_ms = totals.smoothed_rtt_ms,
      .bytes_sent = totals.bytes_sent,
      .bytes_received = totals.bytes_received,
      .tx_loss_percent = loss_percent(tx_lost, since(&sZUVO_ZARKO_DATA_STATS::packets_sent)),
      .rx_loss_percent = loss_percent(rx_lost, since(&sZUVO_ZARKO_DATA_STATS::packets_received)),
  };
  previous_ = totals;
  return figures;
}

const overlay_icon& icon_chooser::choose(uint32_t quality) {
  good_polls_ = quality >= good_quality ? good_polls_ + 1 : 0;
  if (good_polls_ > good_polls_shown) return transparent_icon;
  const size_t level = quality == 0 ? 0 : (quality - 1) / quality_step;
  return signal_icons[std::min(level, signal_icons.size() - 1)];
}

}  // namespace plugin

void zuvo_zarko_client_network_indicator_start() {
  using namespace plugin;
  halt();
  state->meter = {};
  state->chooser = {};
  if (read_setting("zarko.enable_network_indicator", 0) == 0) return;

  const bool host_shows_it = context.host.networkIndicator != nullptr;
  if (!host_shows_it) show(&transparent_icon);
  const uint32_t configured_ms = read_setting("zarko.network_indicator_interval", 1);
  ZUVO_LOG_INFO(CLIENT, "Starting client network indicator with %s in the interval of %d ms",
                host_shows_it ? "client handler." : " default handler.", configured_ms);

  const uint32_t interval_ms = std::max(configured_ms, shortest_interval_ms);
  if (!state->timer)
    state->timer = zuvo_rtos_timer_create({.name = "Client Network Indicator", .callback = poll});
  zuvo_rtos_timer_change(*state->timer, interval_ms, interval_ms);
  zuvo_rtos_timer_restart(*state->timer, interval_ms);
}

void zuvo_zarko_client_network_indicator_stop() {
  ZUVO_LOG_INFO(CLIENT, "Stopping client network indicator");
  plugin::halt();
}

}  // namespace zarko
