// "mgmt_zarko_data_tx_thread", which sends all that the transport sends.
//
// It works in passes over the channel table, in which each channel may send up to its weight; so
// none can starve another, except that the audio channels hold the others back while they have
// packets queued. Between passes it sends the reports and PINGs that are due.
#include <algorithm>
#include <cmath>

#include "runtime/event_log.h"
#include "runtime/util/system_info.h"
#include "transport/media/transmit.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr uint32_t idle_wait_ms = 100;
constexpr uint32_t ack_wait_ms = 16;
constexpr uint32_t flush_patience_ms = 100;
constexpr uint32_t report_interval_ms = 250;
constexpr uint32_t idle_ticks_per_ping = 10;
constexpr double busy_rate = 8;  // kB/s; below it the link counts as idle
constexpr uint32_t default_concatenation_limit = 1200;

class stopwatch {
 public:
  // True, and it starts again, once more than this has passed.
  bool lap(uint64_t interval_ms) {
    const uint64_t now = zuvo_rtos_clock_get_ms();
    if (now - start_ms_ <= interval_ms) return false;
    start_ms_ = now;
    return true;
  }

  void restart() { start_ms_ = zuvo_rtos_clock_get_ms(); }

 private:
  uint64_t start_ms_ = zuvo_rtos_clock_get_ms();
};

// What the thread does by the clock.
class periodic_work {
 public:
  explicit periodic_work(media_cblk& cblk) : cblk_(cblk) {}

  void run() {
    if (since_report_.lap(report_interval_ms) || cblk_.link.has_losses_to_report()) report();
    if (since_tick_.lap(report_interval_ms)) tick();
  }

 private:
  bool is_log_due(stopwatch& since_log) const {
    return cblk_.log_statistics && since_log.lap(cblk_.log_interval_sec * uint64_t{1000});
  }

  void report() {
    since_report_.restart();
    const uint32_t lost = cblk_.link.take_losses_to_report();
    const double rx_rate = cblk_.link.rx_rate();
    if (rx_rate > busy_rate || lost > 0) send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_LOSS_REPORT, lost);
    if (rx_rate > busy_rate)
      send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_RATE_REPORT,
                      static_cast<uint32_t>(std::lround(rx_rate)));

    if (is_log_due(since_rate_log_)) {
      cblk_.link.log_rates();
      zuvo_vgmac_log_frame_stats();
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Memory stat: available physical memory = %uMB/%uMB",
                    zuvo_util_get_avail_phys_mem_mb(), zuvo_util_get_total_phys_mem_mb());
    }
    cblk_.link.update_tx_rate_stats(cblk_.find_channel(ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING)->active);
  }

  // A busy link is measured at every tick; an idle one is only kept alive.
  void tick() {
    if (++ticks_ < idle_ticks_per_ping && cblk_.link.tx_rate() <= busy_rate) return;
    ticks_ = 0;
    cblk_.link.count_ping();
    send_app_packet(ZUVO_ZARKO_DATA_APP_PKT_PING, media_clock_ms());
    if (is_log_due(since_rtt_log_)) cblk_.link.log_round_trip();
  }

  media_cblk& cblk_;
  stopwatch since_report_;
  stopwatch since_tick_;
  stopwatch since_rate_log_;
  stopwatch since_rtt_log_;
  uint32_t ticks_ = 0;
};

// Gives the time for which the thread may then sleep.
uint32_t serve_channels(media_cblk& cblk, uint32_t events) {
  const std::scoped_lock lock{cblk.tx_pass_mutex};
  uint32_t wait_ms = idle_wait_ms;
  // One that is raised during the pass stands for a packet that the pass may have missed.
  bool keep_threshold = cblk.priority_threshold == 0;
  for (media_channel& chan : cblk.channels) {
    const bool hit = events & (chan.retransmit_bit | chan.ack_request_bit);
    const channel_backlog backlog = zuvo_mgmt_zarko_data_protocol_service_media(cblk, chan, hit);
    if (chan.app_handler.get()) zuvo_mgmt_zarko_data_protocol_service_app(cblk, chan);

    if (backlog.ack) wait_ms = std::min(wait_ms, ack_wait_ms);
    if (backlog.packets) {
      wait_ms = ZUVO_RTOS_NO_WAIT;
      keep_threshold |= chan.priority >= cblk.priority_threshold;
    }
  }
  if (!keep_threshold) cblk.priority_threshold = 0;
  return wait_ms;
}

[[noreturn]] void zuvo_mgmt_zarko_data_tx_thread_entry(media_cblk& cblk) {
  periodic_work periodic{cblk};
  for (uint32_t wait_ms = idle_wait_ms;;) {
    // Even with a backlog: a retransmission must not wait for the queues to run empty.
    const uint32_t events = event_take(cblk.tx_event, tx_event_all, wait_ms);
    if (events == 0 && wait_ms != ZUVO_RTOS_NO_WAIT) cblk.link.count_idle_time();
    wait_ms = serve_channels(cblk, events);
    if (events & tx_event_flush) zuvo_rtos_event_set(cblk.tx_flushed, tx_event_flush);
    periodic.run();
  }
}

void reset_tx_chan_cblk(sZUVO_ZARKO_DATA_TX_CBLK& tx) {
  zuvo_rtos_queue_flush(tx.app_queue);
  tx.largest_list_size = 0;
  tx.oldest_unacked = tx.next_seq_num = 0;
  tx.last_ack_sent = 0xFFFF;
  tx.last_ack_time_ms = media_clock_ms();
  tx.missing_reported = false;
}

}  // namespace

void mgmt_zarko_data_zuvo_init_tx(media_cblk& cblk) {
  zuvo_rtos_thread_create({.name = "mgmt_zarko_data_tx_thread",
                           .stack_size = 2048,
                           .entry = [&cblk] { zuvo_mgmt_zarko_data_tx_thread_entry(cblk); }});
  mgmt_zarko_data_zuvo_reset_tx(cblk);
}

void flush_app_packets(media_cblk& cblk) {
  event_take(cblk.tx_flushed, tx_event_flush, ZUVO_RTOS_NO_WAIT);
  zuvo_rtos_event_set(cblk.tx_event, tx_event_flush);
  event_take(cblk.tx_flushed, tx_event_flush, flush_patience_ms);
}

void mgmt_zarko_data_zuvo_reset_tx(media_cblk& cblk) {
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Reset TX control block");
  for (media_channel& chan : cblk.channels) {
    if (const uint32_t purged = flush_tx_queue(cblk, chan)) {
      ZUVO_LOG_INFO(
          MGMT_ZARKO_DATA,
          "mgmt_zarko_data_zuvo_reset_tx: Purged %d item(s) from the TX queue of media table for channel %d",
          purged, chan.id);
    }
    reset_tx_chan_cblk(chan.tx);
  }
  cblk.concatenation_limit = default_concatenation_limit;
  cblk.link.reset_tx_rate_history();
}

}  // namespace zarko
