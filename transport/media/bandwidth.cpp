// The arithmetic of bandwidth control. Its weights were tuned together, against real networks and
// the peers in the field; they are not to be changed one by one.
#include "transport/media/bandwidth.h"

#include <algorithm>
#include <cmath>

#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr double kbps_per_kBps = 8;
// One Mbit/s is 1000 kbit/s, or 125 kB/s.
constexpr double kBps_per_mbps = 125;

constexpr uint32_t update_interval = 100;
// A longer gap between updates is cut to this, so that one step after a quiet spell can't raise
// the bandwidth by the whole gap's worth.
constexpr uint32_t longest_step = 300;
constexpr int32_t decrease_interval = 100;
constexpr int32_t max_increase_age = 30'000;

constexpr double loss_decay_per_packet = 0.98;
// One report of 4 lost packets adds 1 + 2 = 3, which is not above this; 5 lost add 3.24 and are
// enough alone.
constexpr double loss_forcing_decrease = 3;
// A single loss adds 2 to the accumulator, and at 0.98 a packet it takes 103 more packets before
// increases are allowed again.
constexpr double loss_barring_increase = 0.25;
constexpr double always_increase_below = 175;
constexpr double min_known_peak_kbps = 20;
constexpr uint32_t min_loss_sample_packets = 51;

constexpr double high_queueing_delay = 1000;
constexpr uint32_t high_rtt = 3000;

double blend(double old_value, double sample, double sample_weight) {
  return (1 - sample_weight) * old_value + sample_weight * sample;
}

// Rises with x and levels off at 1.
double saturate(double x) { return x / std::sqrt(x * x + 1); }

double ceiling_for(uint32_t limit) {
  return limit == 0 ? max_bandwidth : std::clamp(limit, min_bandwidth, max_bandwidth);
}

// A limit of 1 to 13 gives way to the floor here: limit 10 with floor 200 starts with a ceiling of
// 200, whereas set_limit(10) would make it 13.
double initial_ceiling(const bandwidth_config& config) {
  const bool unusable = config.limit != 0 && config.limit <= min_bandwidth;
  return unusable ? std::max(config.floor, min_bandwidth) : ceiling_for(config.limit);
}

}  // namespace

void loss_history::count(uint32_t lost, uint32_t sent) {
  lost_ += lost;
  sent_ += sent;
}

// Closes a sample only once 51 packets have been sent; until then the counts carry over to the
// next call. The samples start as 0 lost of 50 each, which keeps early ratios low: a first sample
// of 5 lost and 95 sent gives 5 / (19 * 50 + 100), about 0.005.
void loss_history::update_loss_history() {
  if (sent_ < min_loss_sample_packets) return;
  samples_[next_] = {lost_, lost_ + sent_};
  next_ = (next_ + 1) % samples_.size();
  lost_ = sent_ = 0;

  double lost = 0;
  double total = 0;
  for (const sample& each : samples_) {
    lost += each.lost;
    total += each.total;
  }
  ratio_ = lost / std::max(total, 1.0);
}

bandwidth_control::bandwidth_control(const bandwidth_config& config, uint32_t now)
    : config_(config),
      floor_(std::clamp(config.floor, min_bandwidth, max_bandwidth)),
      ceiling_(initial_ceiling(config)),
      last_update_time_(now),
      last_decrease_time_(now),
      increase_reference_time_(now) {}

void bandwidth_control::set_floor(uint32_t floor) {
  if (floor > 0 && floor < max_bandwidth) floor_ = std::min<double>(floor, ceiling_);
}

// Replaces the ceiling outright, even one that the peer had lowered. A floor taken down here does
// not come back when the limit rises: floor 200 under limit 100 becomes 100 and stays there after
// limit 0.
void bandwidth_control::set_limit(uint32_t limit) {
  ceiling_ = ceiling_for(limit);
  floor_ = std::min(floor_, ceiling_);
}

// The peer can only lower the ceiling: at 1000, a message of 2000 changes nothing and 500 takes
// effect. Values up to min_bandwidth, 0 included, set it to min_bandwidth.
bool bandwidth_control::accept_peer_ceiling(uint32_t ceiling) {
  const double before = ceiling_;
  ceiling_ = ceiling > min_bandwidth ? std::min<double>(ceiling_, ceiling) : min_bandwidth;
  floor_ = std::min(floor_, ceiling_);
  return ceiling_ != before;
}

void bandwidth_control::count_sent(uint32_t bytes) {
  ++packets_sent_;
  bytes_sent_ += bytes;
}

// The weights apply per call, so the smoothing times depend on how often this is called. After a
// jump from 0 to 8 Mbit/s the fast average reads 4, 6, 7.
void bandwidth_control::add_tx_sample(double mbps) {
  tx_fast_mbps_ = blend(tx_fast_mbps_, mbps, 0.5);
  tx_slow_mbps_ = blend(tx_slow_mbps_, mbps, 0.05);
  smoothed_active_ = blend(smoothed_active_, active_, 0.07);
}

double bandwidth_control::current_rate() const { return tx_fast_mbps_ * kBps_per_mbps; }

// Moving both times restarts the age from which increase() works, and blocks another decrease on
// loss for the next 100 ms.
void bandwidth_control::decrease_to(double estimate, uint32_t now) {
  active_ = std::min(std::max(estimate, floor_), ceiling_);
  last_decrease_time_ = increase_reference_time_ = now;
}

// ---- Driven by loss

bool bandwidth_control::update_on_loss(uint32_t lost, const round_trip& rtt, uint32_t now) {
  uint32_t elapsed = now - last_update_time_;
  if (elapsed < update_interval && lost == 0) return false;

  loss_history_.count(lost, packets_sent_);
  // The decay comes before the new loss is added, so that fresh loss counts in full; 100 packets
  // leave about 13% of the old value.
  loss_accumulator_ *= std::pow(loss_decay_per_packet, packets_sent_);
  if (lost > 0) {
    // The root makes a burst weigh less than scattered loss: 9 packets lost in one report add 4,
    // while nine reports of one add 2 each.
    loss_accumulator_ += 1 + std::sqrt(lost);
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "ubs-BW-loss:  ----->  lost=%d", lost);
  }
  average_lost_ = blend(average_lost_, lost, 0.1);
  average_sent_ = blend(average_sent_, packets_sent_, 0.1);

  if (elapsed > longest_step) {
    // The excess is taken off the age as well: after a gap of 1000 ms the reference moves on by
    // 700 and the step counts as 300.
    increase_reference_time_ += elapsed - longest_step;
    elapsed = longest_step;
  }
  // A report of loss may come in the same millisecond as the last update, hence the check for 0.
  // As an example, 115,200 bytes in 100 ms are 1125 kB/s, or 0.98 of an active bandwidth of 1152.
  const double utilisation = elapsed == 0 ? 0 : bytes_sent_ / 1024.0 / elapsed * 1000 / active_;
  const bool wants_more =
      utilisation > config_.increase_threshold || active_ < always_increase_below;

  // When the loss is high enough but the other two conditions fail, the accumulator is kept, so
  // the decrease can still follow at a later update; meanwhile it also bars an increase.
  if (loss_accumulator_ > loss_forcing_decrease &&
      ms_since(last_decrease_time_, now) > decrease_interval && current_rate() >= floor_) {
    decrease_on_loss(rtt, now);
  } else if (wants_more && active_ < ceiling_ && loss_accumulator_ < loss_barring_increase &&
             !hold_) {
    increase(rtt, elapsed, now);
  } else {
    pause_increase(elapsed, now);
  }

  // This is also where a floor or ceiling set since the last update takes hold.
  active_ = std::max(std::min(active_, ceiling_), floor_);
  last_update_time_ = now;
  packets_sent_ = bytes_sent_ = 0;
  return true;
}

// The receive peak is quick to rise and the transmit peak quick to fall.
void bandwidth_control::update_peaks() {
  const auto follow = [](double& peak, double sample, bool quickly) {
    peak = peak < min_known_peak_kbps ? sample : blend(peak, sample, quickly ? 0.5 : 0.2);
  };
  const double tx_kbps = current_rate() * kbps_per_kBps;
  follow(rx_peak_kbps_, highest_peer_rate_kbps_, highest_peer_rate_kbps_ > rx_peak_kbps_);
  follow(tx_peak_kbps_, tx_kbps, tx_kbps < tx_peak_kbps_);
  // Starts the maximum afresh, so that the next decrease on loss sees only the reports that came
  // after this one.
  highest_peer_rate_kbps_ = 0;
}

// There is no need to yield much more than a TCP flow would at the same loss and round trip.
double bandwidth_control::tcp_friendly(double proposed, const round_trip& rtt) const {
  const double loss_ratio = average_lost_ / (average_sent_ > 1 ? average_sent_ : average_sent_ + 1);
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "ubs-BW-tcp1:  ----->  lost/xmit=%.2f/%.2f, rate=%4.4f",
                  average_lost_, average_sent_, loss_ratio * 100);

  // With a loss ratio of 0.012, sensitivity 0.002, mss 1400 and a minimum round trip of 40 ms,
  // tcp_rate is 10 * 1400 / 50 = 280 and fair_share 420. A proposal of 300 then becomes 420 if 500
  // is active, but 408 if 400 is, as the result may pass the active bandwidth by 2% at most.
  const double congestive_loss = loss_ratio - config_.loss_sensitivity;
  if (congestive_loss <= 0.0001 || congestive_loss >= 0.5 || rtt.minimum == round_trip::unset)
    return proposed;

  const double tcp_rate = std::sqrt(1 / congestive_loss) * config_.mss / (rtt.minimum + 10);
  ZUVO_LOG_DETAIL(
      MGMT_ZARKO_DATA,
      "ubs-BW-tcp2:  ----->  active[kbit/s]=%8.4f, TCP fair bw[kbit/s]=%8.4f, MSS=%4.2f, RTT(aged)=%4.1f, loss=%4.4f",
      active_ * kbps_per_kBps, tcp_rate * kbps_per_kBps, config_.mss, rtt.minimum, congestive_loss);
  const double fair_share = 1.5 * tcp_rate;
  if (fair_share <= proposed) return proposed;
  return fair_share > active_ ? 1.02 * active_ : fair_share;
}

void bandwidth_control::decrease_on_loss(const round_trip& rtt, uint32_t now) {
  update_peaks();
  // The cut stays below 20%: an accumulator of 3 gives about 1%, and 12.5 about 14%, or 3.5% while
  // below the target.
  double cut = 0.2 * saturate((loss_accumulator_ - 2.5) * 0.1);
  if (config_.target > active_) cut /= 4;
  // Cleared so that the same losses don't cause a second cut.
  loss_accumulator_ = 0;

  const double before = active_;
  // The cut applies to the measured send rate, not to the pacing: with 1000 active but 600 being
  // sent, a cut of 1% proposes 594.
  decrease_to(tcp_friendly((1 - cut) * current_rate(), rtt), now);

  // A link that sits at its floor would otherwise fill the log.
  const bool is_news = std::abs(before - active_at_last_decrease_) > 0.001;
  if (is_news) active_at_last_decrease_ = before;
  ZUVO_LOG(
      ZUVO_EVENT_CAT_MGMT_ZARKO_DATA, is_news ? ZUVO_EVENT_LEVEL_ERROR : ZUVO_EVENT_LEVEL_DETAIL, 0,
      "ubs-BW-decr: Decrease (%s) loss=%5.3f current[kbit/s]=%8.4f, active[kbit/s]=%8.4f -> %8.4f, adjust factor=%.2f%%, floor[kbit/s]=%8.4f",
      "loss", loss_history_.ratio(), current_rate() * kbps_per_kBps, before * kbps_per_kBps,
      active_ * kbps_per_kBps, cut * 100, floor_ * kbps_per_kBps);
}

void bandwidth_control::increase(const round_trip& rtt, uint32_t elapsed, uint32_t now) {
  // Short paths climb faster: the factor is close to 8 near 0 ms, about 3 at 10 ms and nearly 1 at
  // 100 ms.
  double gain = config_.recovery * (8 - 7 * saturate(rtt.minimum * 0.1));
  const double tx_kbps = current_rate() * kbps_per_kBps;
  if (tx_kbps > 0.8 * rx_peak_kbps_) gain *= 0.25;
  if (tx_kbps > 0.8 * tx_peak_kbps_) gain *= 0.75;

  const int32_t age = ms_since(increase_reference_time_, now);
  // The lower bound keeps the division by the root of the age away from zero.
  const double age_s = age <= 0 ? 0.01 : std::min(age, max_increase_age) / 1000.0;
  // With a gain of 1 this is 1.5 at 10 ms, 0.17 at 1 s and 6.4 at 10 s; at 0.17, a step of 100 ms
  // adds about 2 kB/s.
  const double mbps_per_s = (0.15 + 0.02 * age_s * age_s * age_s) * gain / std::sqrt(age_s);
  active_ += mbps_per_s * (elapsed / 1000.0) * kBps_per_mbps;
}

// Time without an increase does not add to the age, and slowly wears it down.
void bandwidth_control::pause_increase(uint32_t elapsed, uint32_t now) {
  if (ms_since(increase_reference_time_, now) > max_increase_age) {
    increase_reference_time_ = now - max_increase_age;
  }
  // Of an age of 10,100 ms, a pause of 100 ms first leaves 10,000, and the next line takes off a
  // further 78 or so.
  increase_reference_time_ += elapsed;
  increase_reference_time_ += static_cast<uint32_t>(ms_since(increase_reference_time_, now) / 128);
}

// ---- Driven by the peer's receive rate

// Just after an overrun the queue is still draining, so the threshold starts at three times its
// value and comes down with each PONG.
bool bandwidth_control::is_rtt_large(const round_trip& rtt) const {
  // At a latency_overrun_ms of 150 the threshold is 450 ms up to the first PONG, 300 at the second
  // and 225 at the fourth.
  const double factor = 2.0 / std::max(rtt.pongs_since_overrun, 1u) + 1;
  return rtt.measured() && rtt.last - rtt.minimum > factor * config_.latency_overrun_ms;
}

bool bandwidth_control::update_on_rate(uint32_t peer_rate, round_trip& rtt, const tx_rate_meter& tx,
                                       uint64_t now_us) {
  // Done before the check of rtt_compensation, so that the loss ratio and the receive peak are
  // kept up even when rate reports are not acted on.
  loss_history_.update_loss_history();
  highest_peer_rate_kbps_ = std::max(highest_peer_rate_kbps_, peer_rate * kbps_per_kBps);
  if (!config_.rtt_compensation) return false;

  const double queueing_delay = rtt.last - rtt.minimum;
  const bool large_rtt = is_rtt_large(rtt);
  const bool latency_sensitive =
      rtt.measured() &&
      (config_.latency_sensitivity_ms == 0 || queueing_delay >= config_.latency_sensitivity_ms ||
       consecutive_overruns_ > 0);
  const bool high_latency =
      rtt.measured() && (queueing_delay > high_queueing_delay || rtt.last > high_rtt);

  // What the peer reports now left here about one round trip ago, so its rate is compared with the
  // send rate of that time.
  const double rate_then = tx.get_tx_rate_at_age(rtt.last, now_us);
  const double sent_rate = std::min({rate_then, tx.rate(), active_});
  const bool busy = rate_then > floor_ && peer_rate > floor_;
  const bool overrun = busy && (large_rtt || (sent_rate > 1.2 * peer_rate && latency_sensitive));
  // Stops increases in update_on_loss until a later report clears it. With a sent rate of 900 and
  // a peer rate of 700, 900 exceeds both 840 and 875: an overrun if latency_sensitive, otherwise a
  // hold.
  hold_ = !overrun && busy && sent_rate > 1.25 * peer_rate;
  if (!overrun && !high_latency) return false;

  const double before = active_;
  // With 900 active, a peer rate of 700 gives 490 and one of 400 gives 450; the outer bound keeps
  // a high peer rate from raising the bandwidth.
  const double estimate = std::min(std::max(0.5 * active_, 0.7 * peer_rate), active_);
  if (overrun) {
    rtt.pongs_since_overrun = 0;
    ZUVO_LOG_DETAIL(
        MGMT_ZARKO_DATA,
        "BW: Overrun act: %8.3f[kbit/s] tx/rx[kbit/s]: %8.3f/%d est[kbit/s]: %8.3f consec: %d rtt: %8.3f min: %8.3f large_rtt: %d",
        before * kbps_per_kBps, sent_rate * kbps_per_kBps, peer_rate * 8, estimate * kbps_per_kBps,
        consecutive_overruns_ + 1, static_cast<double>(rtt.last), rtt.minimum, large_rtt);
  }
  consecutive_overruns_ = high_latency ? 0 : consecutive_overruns_ + 1;
  // High latency goes straight to the floor, overrun or not. The time must come from the same
  // clock as the now of update_on_loss, since both feed the same fields.
  decrease_to(high_latency ? floor_ : estimate, static_cast<uint32_t>(now_us / 1000));

  const char* reason = high_latency ? "high latency" : large_rtt ? "latency" : "overrun";
  ZUVO_LOG_DETAIL(
      MGMT_ZARKO_DATA,
      "BW: Decrease (%s) loss %5.3f active[kbit/s] %8.4f -> %8.4f, tx/rx rate[kbit/s] %8.4f / %d floor[kbit/s] %8.4f cons %d",
      reason, loss_history_.ratio(), before * kbps_per_kBps, active_ * kbps_per_kBps,
      tx.rate() * kbps_per_kBps, peer_rate * 8, floor_ * kbps_per_kBps, consecutive_overruns_);
  return true;
}

}  // namespace zarko
