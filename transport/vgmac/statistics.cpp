// The two statistics lines: the virtual GMAC's own counts, with the media transport's losses.
#include <algorithm>
#include <initializer_list>

#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "transport/media/zarko_data.h"
#include "transport/vgmac/cblk.h"

namespace zarko {
namespace {

// The totals at the last frame line. The transmit thread and the session manager both write one.
struct frame_line_baseline {
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("vgmac_frame_stats");
  sZUVO_ZARKO_DATA_STATS totals;
};

immortal<frame_line_baseline> baseline;

double percent(uint64_t part, uint64_t whole) {
  return whole == 0
             ? 0
             : std::min(100.0, 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The share of all packets, when at least one got through.
double loss_percent(uint64_t lost, uint64_t passed) {
  return passed == 0 ? 0 : percent(lost, passed + lost);
}

double megabits_per_second(uint64_t bytes, uint32_t duration_ms) {
  return static_cast<double>(bytes) * 8 / 1024 / duration_ms;
}

uint32_t received_on(std::initializer_list<eZUVO_ZARKO_DATA_MEDIA_CHAN> channels) {
  uint32_t sum = 0;
  for (const auto channel : channels) {
    sum += vgmac().statistics.rx_accepted_packets[*zuvo_vgmac_get_classification(channel)];
  }
  return sum;
}

struct frame_counts {
  uint32_t audio = 0;
  uint32_t imaging = 0;
  uint32_t other = 0;
};

frame_counts received_frames() {
  return {received_on({ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS, ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO}),
          received_on({ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING}),
          received_on({ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC, ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI,
                       ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC,
                       ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN, ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN})};
}

frame_counts sent_frames() {
  frame_counts counts;
  for (size_t channel = 0; channel < media_chan_count; ++channel) {
    const bool audio = channel == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS ||
                       channel == ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO;
    const bool imaging = channel == ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING;
    uint32_t& count = audio ? counts.audio : imaging ? counts.imaging : counts.other;
    count += vgmac().statistics.tx_protected_packets[channel];
  }
  return counts;
}

}  // namespace

void zuvo_vgmac_log_session_stats(uint32_t duration_ms) {
  if (duration_ms == 0) return;
  const sZUVO_ZARKO_DATA_STATS totals = zuvo_mgmt_zarko_data_get_statistics();
  const vgmac_statistics& own = vgmac().statistics;
  ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS,
                 "Session stats: Average TX=%g average RX=%g (Mbps) Loss=%4.2f%%/%4.2f%% (R/T)",
                 megabits_per_second(own.tx_bytes, duration_ms),
                 megabits_per_second(own.rx_bytes, duration_ms),
                 loss_percent(totals.rx_packets_lost, totals.packets_received),
                 loss_percent(totals.tx_packets_lost, totals.packets_sent));
}

void zuvo_vgmac_log_frame_stats() {
  const std::scoped_lock lock{baseline->mutex};
  const sZUVO_ZARKO_DATA_STATS now = zuvo_mgmt_zarko_data_get_statistics();
  const bool first = !vgmac().statistics.frame_baselines_taken.exchange(true);
  const sZUVO_ZARKO_DATA_STATS before = first ? now : baseline->totals;
  baseline->totals = now;

  const uint64_t rx_lost = now.rx_packets_lost - before.rx_packets_lost;
  const frame_counts rx = received_frames();
  const frame_counts tx = sent_frames();
  ZUVO_LOG_ERROR(
      VGMAC, ZUVO_SUCCESS,
      "Stat frms: R=%6.6d/%6.6d/%6.6d  T=%6.6d/%6.6d/%6.6d (A/I/O) Loss=%4.2f%%/%4.2f%% (R/T)",
      rx.audio, rx.imaging, rx.other, tx.audio, tx.imaging, tx.other,
      loss_percent(rx_lost, now.packets_received - before.packets_received),
      percent(now.tx_packets_lost - before.tx_packets_lost,
              now.packets_sent - before.packets_sent));
}

}  // namespace zarko
