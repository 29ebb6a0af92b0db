// Bandwidth control. One number, the active bandwidth, paces everything that this end sends.
//
// Two things lower it: loss that the peer reports, and signs of a queue on the path (the peer
// receives less than we send, or the round trip grows). While there is neither and the link is in
// use it climbs: slowly just after a decrease, and faster the longer that lies back.
//
// Bandwidths are kB/s and times milliseconds unless a name says otherwise. This is the arithmetic
// alone; link.h supplies the clock and the lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/media/rate_meter.h"
#include "transport/media/round_trip.h"

namespace zarko {

inline constexpr uint32_t min_bandwidth = 13;
inline constexpr uint32_t max_bandwidth = 115'200;
inline constexpr double initial_bandwidth = 1152;

struct bandwidth_config {
  uint32_t limit = 0;  // 0: none
  uint32_t floor = 0;
  double target = 0;                    // below it, decreases are gentler
  double increase_threshold = 0.75;     // the utilisation above which more bandwidth is of use
  double recovery = 1;                  // scales every increase
  double loss_sensitivity = 0.002;      // the loss ratio that is not taken for congestion
  uint32_t latency_sensitivity_ms = 0;  // the queueing delay from which an overrun is believed
  uint32_t latency_overrun_ms = 150;    // the queueing delay that is an overrun by itself
  bool rtt_compensation = true;         // whether the peer's rate reports are acted on
  double mss = 0;
};

// The share of the last thousand or so packets that was lost; for the log.
class loss_history {
 public:
  loss_history() { samples_.fill({0, 50}); }

  void count(uint32_t lost, uint32_t sent);
  void update_loss_history();
  double ratio() const { return ratio_; }

 private:
  struct sample {
    uint32_t lost;
    uint32_t total;
  };

  uint32_t lost_ = 0;
  uint32_t sent_ = 0;
  std::array<sample, 20> samples_;
  size_t next_ = 0;
  double ratio_ = 0;
};

class bandwidth_control {
 public:
  explicit bandwidth_control(const bandwidth_config& config = {}, uint32_t now = 0);

  double active() const { return active_; }
  double floor() const { return floor_; }
  double ceiling() const { return ceiling_; }
  double smoothed_active() const { return smoothed_active_; }
  double tx_fast_mbps() const { return tx_fast_mbps_; }
  double tx_slow_mbps() const { return tx_slow_mbps_; }

  // The active bandwidth follows these at its next update. The floor never stands above the
  // ceiling: a lower ceiling takes it down, and a higher floor stops at the ceiling, whichever
  // order the user's settings and the peer's ceiling arrive in.
  void set_floor(uint32_t floor);
  void set_limit(uint32_t limit);
  bool accept_peer_ceiling(uint32_t ceiling);  // true when that changes the ceiling

  void count_sent(uint32_t bytes);

  // The send rate that decreases start from, measured about four times a second.
  void add_tx_sample(double mbps);
  void clear_tx_rate() { tx_fast_mbps_ = 0; }

  // Both say whether the pacing is to be set anew. The first is also the periodic update: called
  // without loss, it acts at most every 100 ms.
  bool update_on_loss(uint32_t lost, const round_trip& rtt, uint32_t now);
  bool update_on_rate(uint32_t peer_rate, round_trip& rtt, const tx_rate_meter& tx,
                      uint64_t now_us);

 private:
  double current_rate() const;
  void update_peaks();
  double tcp_friendly(double proposed, const round_trip& rtt) const;
  void decrease_on_loss(const round_trip& rtt, uint32_t now);
  void increase(const round_trip& rtt, uint32_t elapsed, uint32_t now);
  void pause_increase(uint32_t elapsed, uint32_t now);
  bool is_rtt_large(const round_trip& rtt) const;
  void decrease_to(double estimate, uint32_t now);

  bandwidth_config config_;
  double floor_;
  double ceiling_;
  double active_ = initial_bandwidth;
  double smoothed_active_ = initial_bandwidth;
  double active_at_last_decrease_ = 0;

  uint32_t last_update_time_;
  uint32_t last_decrease_time_;
  uint32_t increase_reference_time_;  // increases grow with the time since this
  uint32_t packets_sent_ = 0;         // since the last update
  uint32_t bytes_sent_ = 0;

  double loss_accumulator_ = 0;
  double average_lost_ = 0;  // in one update
  double average_sent_ = 0;
  loss_history loss_history_;

  double tx_fast_mbps_ = 0;
  double tx_slow_mbps_ = 0;

  // Where loss has struck before; the climb slows as it gets near.
  double tx_peak_kbps_ = 0;
  double rx_peak_kbps_ = 0;
  double highest_peer_rate_kbps_ = 0;

  uint32_t consecutive_overruns_ = 0;
  bool hold_ = false;  // the peer is falling behind, though not enough for a decrease
};

}  // namespace zarko
