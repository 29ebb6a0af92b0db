// What the transport knows of the path to its peer: the counters, the round-trip time, the two
// rates and the bandwidth, which it hands on to the virtual GMAC's pacing.
//
// Any thread may call. All of it is guarded by "bw_mutex", under which no timer is touched, since
// timer callbacks read the statistics.
#pragma once

#include <cstdint>

#include "runtime/rtos.h"
#include "transport/media/bandwidth.h"
#include "transport/media/zarko_data.h"

namespace zarko {

// The millisecond clock as it travels in a PING: wrapping at 32 bits.
inline uint32_t media_clock_ms() { return static_cast<uint32_t>(zuvo_rtos_clock_get_ms()); }

class media_link {
 public:
  // Preparation forgets the rates; open starts everything else afresh.
  void reset_tx_rate_history();
  void reset_rx_rate();
  void open(uint32_t peer_link_rate_kbps, uint32_t payload_size);

  // Between connections only the configured limit paces.
  static void close();

  // ---- The transmit thread

  void count_sent(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t length, uint32_t wire_bytes);
  void count_idle_time();
  void count_ping();
  void update_tx_rate_stats(bool imaging_active);
  double tx_rate() const;
  double rx_rate() const;
  uint32_t rto() const { return rto_; }
  bool has_losses_to_report() const { return losses_to_report_ > 0; }
  uint32_t take_losses_to_report() { return losses_to_report_.exchange(0); }
  void log_rates() const;
  void log_round_trip();

  // ---- The receive thread

  void count_received(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t wire_bytes, bool dropped);
  void count_dropped(eZUVO_ZARKO_DATA_MEDIA_CHAN id);
  void count_lost(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t lost);
  void on_pong(uint32_t ping_time_ms);
  void on_peer_ceiling(uint32_t ceiling);
  void zarko_data_update_bandwidth_on_loss(uint32_t lost);
  void zarko_data_update_bandwidth_on_rate_notification(uint32_t peer_rate);

  // ---- Others

  void mgmt_zarko_data_env_cback(uint32_t events, uint32_t key_index);
  void log_limits() const;
  sZUVO_ZARKO_DATA_CHAN_STATS chan_statistics() const;
  sZUVO_ZARKO_DATA_STATS statistics() const;
  uint32_t connection_quality() const;

 private:
  void apply_pacing() const;
  void on_key_changed(uint32_t key_index);

  mutable sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("bw_mutex");
  sZUVO_ZARKO_DATA_CHAN_STATS counters_;  // the arrays alone
  uint64_t peer_reported_losses_ = 0;
  uint32_t unanswered_pings_ = 0;
  round_trip rtt_;
  tx_rate_meter tx_meter_;
  rx_rate_meter rx_meter_;
  bandwidth_control bandwidth_;
  uint32_t tx_stats_time_ms_ = 0;
  uint64_t tx_stats_bytes_ = 0;  // sent since then

  // Asked for in every pass of the transmit thread, and so kept outside the lock.
  std::atomic<uint32_t> rto_ = round_trip{}.rto;
  std::atomic<uint32_t> losses_to_report_ = 0;
};

}  // namespace zarko
