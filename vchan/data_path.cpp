// The virtual channels' data path: the two transmit threads, the receive deliveries, the channel
// workers that run callbacks, the stream remainder and the datagram log.
//
// "mgmt_vchan_tx" sends the control APDUs and then serves the channels in turn, each with as many
// datagrams as its weight; "mgmt_vchan_utx" does the same for the unreliable parts. Datagrams leave
// from their queue entries: the header goes into the room reserved in front of each.
//
// Received datagrams are queued on the transports' receive threads. A full reliable receive queue
// stops the reliable receive thread, and so every reliable channel of the session, until a reader
// makes room: that is the flow control. The named event is set, and readers reset it, under the
// queue's own lock, so it is set exactly while data waits.
//
// Each slot's worker runs its callbacks in order, with no lock held. State events are posted to it
// without waiting and are never dropped, whoever posts them; the receive threads wait for room for
// RECV_RDY, or drop an unreliable notice when the worker is far behind.
#include <algorithm>
#include <cstdio>

#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "vchan/app.h"

namespace zarko {
namespace {

constexpr uint32_t not_ready_pause_ms = 10;
constexpr uint32_t no_buffer_pause_ms = 10;
constexpr uint32_t dump_line_bytes = 32;

void mgmt_vchan_trace(const char* /*format*/, ...) {}

uint32_t weight_of(const sZUVO_VCHAN_CHAN& chan, bool unreliable) {
  return std::max<uint32_t>(1, unreliable ? chan.u_weight.load() : chan.weight.load());
}

// Sends one APDU whole, until the session ends. When the descriptors run out part way, the peer
// holds the head of an APDU that never ends. The next segment to start an APDU makes it drop that
// head, together with every segment of the APDU that follows; so after a cut-off send the APDU
// goes once to clear the peer's reassembly and once more to arrive.
eZUVO_ERR send_whole(sZUVO_VCHAN_APP& app, byte_view apdu) {
  bool peer_holds_a_head = false;
  for (;;) {
    uint32_t sent = 0;
    const eZUVO_ERR status = app.link->send(app.pri, apdu, sent);
    if (status != ZUVO_SUCCESS) return status;
    if (sent > 0 && peer_holds_a_head) {
      peer_holds_a_head = false;
      continue;
    }
    if (sent == apdu.size()) return ZUVO_SUCCESS;
    if (sent > 0) peer_holds_a_head = true;
    if (app.state != vchan_app_state::open) return ZUVO_ERR_NOT_READY;
    zuvo_rtos_thread_sleep(no_buffer_pause_ms);
  }
}

uint32_t tx_all_APDUs(sZUVO_VCHAN_APP& app) {
  uint32_t sent = 0;
  for (;;) {
    byte_span block;
    uint32_t length = 0;
    if (zuvo_pkt_queue_get_no_copy(*app.apdu_tx_queue, ZUVO_RTOS_NO_WAIT, block, length) !=
        ZUVO_SUCCESS) {
      return sent;
    }
    const eZUVO_ERR status = send_whole(app, block.first(length));
    zuvo_pkt_queue_get_no_copy_done(*app.apdu_tx_queue);
    if (status == ZUVO_ERR_NOT_READY) {
      zuvo_rtos_thread_sleep(not_ready_pause_ms);
      return sent;
    }
    if (status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to send a control APDU; it is dropped!");
    }
    ++sent;
  }
}

// False when the queue had nothing after all.
bool send_one(sZUVO_VCHAN_APP& app, sZUVO_VCHAN_CHAN& chan, bool unreliable) {
  sZUVO_PKT_QUEUE& queue = unreliable ? *chan.u_tx_queue : *chan.tx_queue;
  byte_span block;
  uint32_t length = 0;
  if (zuvo_pkt_queue_get_no_copy(queue, ZUVO_RTOS_NO_WAIT, block, length) != ZUVO_SUCCESS) {
    if (!unreliable) {
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "Failed to de-queue a Tx datagram! Chan may have been closed! (%s)",
                      chan.name_copy().c_str());
    }
    return false;
  }
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (unreliable) {
    write_udgram_header(block.first(vchan_udgram_header_size), chan.peer_index,
                        chan.u_seq_num.fetch_add(1));
    status = app.link->send_unreliable(app.pri, block);
  } else {
    write_dgram_header(block.first(vchan_dgram_header_size), chan.peer_index);
    status = send_whole(app, block);
    if (status == ZUVO_SUCCESS) {
      mgmt_vchan_app_log_dgram(app, chan.index, block.subspan(vchan_dgram_header_size), "Sent");
    }
  }
  zuvo_pkt_queue_get_no_copy_done(queue);
  if (status == ZUVO_ERR_NOT_READY) {
    zuvo_rtos_thread_sleep(not_ready_pause_ms);
  } else if (status != ZUVO_SUCCESS && status != ZUVO_ERR_INVALID_PARAM) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to send a datagram on chan %d; it is dropped!",
                   chan.index);
  }
  return true;
}

// One round: the control APDUs before each channel's turn, and each channel up to its weight of
// what it held when the round began. True when there was anything to send.
bool tx_round(sZUVO_VCHAN_APP& app, bool unreliable) {
  const uint32_t count = std::min(app.num_chans.load(), ZUVO_VCHAN_MAX_CHANS);
  std::array<uint32_t, ZUVO_VCHAN_MAX_CHANS> waiting{};
  uint32_t work = unreliable ? 0 : zuvo_pkt_queue_num_pkts(*app.apdu_tx_queue);
  for (uint32_t i = 0; i < count; ++i) {
    sZUVO_VCHAN_CHAN& chan = app.chans[i];
    waiting[i] = zuvo_pkt_queue_num_pkts(unreliable ? *chan.u_tx_queue : *chan.tx_queue);
    work += waiting[i];
  }
  if (work == 0) return false;
  if (count == 0) tx_all_APDUs(app);
  for (uint32_t i = 0; i < count; ++i) {
    if (!unreliable) tx_all_APDUs(app);
    sZUVO_VCHAN_CHAN& chan = app.chans[i];
    const uint32_t turn = std::min(waiting[i], weight_of(chan, unreliable));
    for (uint32_t sent = 0; sent < turn && send_one(app, chan, unreliable); ++sent) {
    }
  }
  return true;
}

[[noreturn]] void serve_tx_queues(sZUVO_VCHAN_APP& app, bool unreliable) {
  sZUVO_RTOS_EVENT& wake = unreliable ? app.utx_event : app.tx_event;
  for (;;) {
    event_take(wake, 0xFFFFFFFF);
    while (tx_round(app, unreliable)) {
    }
  }
}

[[noreturn]] void tx_thread_entry(sZUVO_VCHAN_APP& app) { serve_tx_queues(app, false); }
[[noreturn]] void unreliable_tx_thread_entry(sZUVO_VCHAN_APP& app) { serve_tx_queues(app, true); }

bool is_state_event(uint32_t event) {
  return event != ZUVO_VCHAN_EVENT_RECV_RDY && event != ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY &&
         event != ZUVO_VCHAN_EVENT_UCHAN_RX_DATA_LOST;
}

sZUVO_VCHAN_WORKER_MSG worker_msg(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                                  std::array<uint32_t, 2> data) {
  return {.pri = app.pri,
          .index = index,
          .handle = app.chans[index].handle,
          .type = 0,
          .chan = index,
          .event = event,
          .data = data};
}

// From a receive thread, which holds no lock of ours.
void post_data_event(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                     std::array<uint32_t, 2> data, bool wait) {
  auto& queue = *app.chans[index].worker_queue;
  zuvo_msg_queue_put(queue, worker_msg(app, index, event, data),
                     wait ? ZUVO_RTOS_WAIT_FOREVER : ZUVO_RTOS_NO_WAIT);
}

// Whether a worker's message is a callback request for this very channel while it is open.
bool is_callback_request_for(const sZUVO_VCHAN_CHAN& chan, const sZUVO_VCHAN_WORKER_MSG& message) {
  if (message.index >= chan.app->num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "worker_thread: received msg with invalid chan index (chan=%d)! Ignoring msg!",
                   message.index);
    return false;
  }
  if (message.index != chan.index) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "worker_thread: received msg for wrong chan index (got=%d expected=%d)!",
                   message.index, chan.index);
    return false;
  }
  if (message.handle != chan.handle) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "worker_thread: received msg for wrong chan handle (got=%d expected=%d)!",
                   message.handle, chan.handle.load());
    return false;
  }
  if (message.type != 0) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_SUPPORTED,
                   "worker_thread: received an unexpected msg type (type=%d chan=%s)!",
                   message.type, chan.name_copy().c_str());
    return false;
  }
  if (message.chan != chan.index) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "worker_thread: received callback request for wrong chan (got=%d expected=%d)!",
                   message.chan, chan.index);
    return false;
  }
  if (chan.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                   "worker_thread: received callback request on a closed chan (event=%d chan=%d)!",
                   message.event, message.index);
    return false;
  }
  return true;
}

// Runs the plug-in's callback for the message, and says when it took longer than configured.
void run_callback(const sZUVO_VCHAN_CHAN& chan, const sZUVO_VCHAN_WORKER_MSG& message) {
  const zarko_vchan_chan_cback callback = chan.callback;
  if (!callback) return;
  std::array<uint32_t, 2> data = message.data;
  if (message.event != ZUVO_VCHAN_EVENT_RECV_RDY &&
      message.event != ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY) {
    ZUVO_LOG_DETAIL(MGMT_VCHAN,
                    "Calling chan callback: event=%s chan=%d data=0x%X:0x%X (%s, indirect)",
                    vchan_event_name(message.event), message.handle, data[0], data[1],
                    chan.name_copy().c_str());
  }
  const uint64_t started = zuvo_rtos_clock_get_ms();
  callback(chan.context, message.handle, static_cast<eZUVO_VCHAN_EVENT>(message.event),
           data.data());
  const uint64_t took = zuvo_rtos_clock_get_ms() - started;
  const uint32_t limit = chan.app->config.callback_log_timeout_ms;
  if (limit != 0 && took > limit) {
    ZUVO_LOG_INFO_RC(
        MGMT_VCHAN, ZUVO_ERR_TIMEOUT, "Callback took too long: chan=%s event=%s time=%d ms",
        chan.name_copy().c_str(), vchan_event_name(message.event), static_cast<int>(took));
  }
}

[[noreturn]] void worker_thread_entry(sZUVO_VCHAN_CHAN* chan) {
  ZUVO_ASSERT(chan && chan->app);
  for (;;) {
    const sZUVO_VCHAN_WORKER_MSG message = zuvo_msg_queue_get(*chan->worker_queue);
    if (is_callback_request_for(*chan, message)) run_callback(*chan, message);
  }
}

}  // namespace

void start_data_threads(sZUVO_VCHAN_APP& app) {
  for (sZUVO_VCHAN_CHAN& chan : app.chans) {
    zuvo_rtos_thread_create(
        {.name = "mgmt_vchan_worker", .priority = 5, .stack_size = 2048, .entry = [chan = &chan] {
           worker_thread_entry(chan);
         }});
  }
  zuvo_rtos_thread_create(
      {.name = "mgmt_vchan_tx", .priority = 5, .stack_size = 4096, .entry = [app = &app] {
         tx_thread_entry(*app);
       }});
  zuvo_rtos_thread_create(
      {.name = "mgmt_vchan_utx", .priority = 5, .stack_size = 4096, .entry = [app = &app] {
         unreliable_tx_thread_entry(*app);
       }});
}

void mgmt_vchan_app_request_chan_cback(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                                       std::array<uint32_t, 2> data) {
  auto& queue = *app.chans[index].worker_queue;
  // A state event neither waits, which could be on this very worker or under the mutex that its
  // callback wants, nor gives way to a flood of data notices.
  if (is_state_event(event) || app.mutex.held_here()) {
    msg_queue_post(queue, worker_msg(app, index, event, data));
  } else {
    zuvo_msg_queue_put(queue, worker_msg(app, index, event, data), ZUVO_RTOS_WAIT_FOREVER);
  }
}

void notify_via_chan_cback_directly(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                                    std::array<uint32_t, 2> data) {
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  const zarko_vchan_chan_cback callback = chan.callback;
  if (!callback) {
    ZUVO_LOG_INFO(MGMT_VCHAN, "WARNING: no callback registered for chan %d (event=%d)!", index,
                  event);
    return;
  }
  const uint32_t handle = chan.handle;
  if (event != ZUVO_VCHAN_EVENT_RECV_RDY) {
    ZUVO_LOG_DETAIL(MGMT_VCHAN, "Calling chan callback: event=%s chan=%d data=0x%X:0x%X (%s)",
                    vchan_event_name(event), handle, data[0], data[1], chan.name_copy().c_str());
  }
  const bool held = app.mutex.held_here();
  if (held) app.mutex.unlock();
  callback(chan.context, handle, static_cast<eZUVO_VCHAN_EVENT>(event), data.data());
  if (held) app.mutex.lock();
}

void process_rx_vchan_dgram_apdu(sZUVO_VCHAN_APP& app, byte_view apdu) {
  const auto dgram = parse_dgram_apdu(apdu);
  if (!dgram) return;
  if (dgram->data.size() > app.max_dgram_size) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Rxed VChan datagram is too long (%d bytes)!",
                   static_cast<int>(dgram->data.size()));
    return;
  }
  if (dgram->chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Rxed VChan datagram on invalid channel (%d)!",
                   dgram->chan);
    return;
  }
  sZUVO_VCHAN_CHAN& chan = app.chans[dgram->chan];
  if (chan.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_INFO(MGMT_VCHAN, "Rxed VChan datagram on a closed channel (%d=%s)!", chan.index,
                  chan.name_copy().c_str());
    return;
  }
  uint32_t count = 0;
  if (const eZUVO_ERR status = zuvo_pkt_queue_put(*chan.rx_queue, dgram->data,
                                                  ZUVO_RTOS_WAIT_FOREVER, &count, nullptr, true)) {
    if (status != ZUVO_ERR_ABORT) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to queue an Rx datagram (chan=%d)!", chan.index);
    }
    return;
  }
  const uint32_t state = chan.state;
  const uint32_t flags = chan.flags;
  const bool opened =
      state == ZUVO_VCHAN_CHAN_STATE_OPENED || state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND;
  if (opened && (flags & ZUVO_VCHAN_OPEN_RX_EVENT)) {
    mgmt_vchan_app_signal_rx_event(chan, rx_event_kind::rx);
  }
  zuvo_pkt_queue_resume(*chan.rx_queue);
  mgmt_vchan_app_log_dgram(app, chan.index, dgram->data, "Rxed");
  if (opened && (flags & ZUVO_VCHAN_OPEN_RECV_RDY_CBACK)) {
    post_data_event(app, chan.index, ZUVO_VCHAN_EVENT_RECV_RDY, {count, get_num_rx_bytes(chan)},
                    true);
  }
}

void mgmt_vchan_cback_process_rx_udgram(sZUVO_VCHAN_APP& app, byte_view apdu) {
  const auto dgram = parse_udgram_apdu(apdu);
  if (!dgram) return;
  if (dgram->data.size() > app.max_udgram_size) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "Rxed unreliable datagram is too long (%d bytes)! Silently discarding!",
                   static_cast<int>(dgram->data.size()));
    return;
  }
  if (dgram->chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "Rxed unreliable datagram on invalid channel (%d)!", dgram->chan);
    return;
  }
  sZUVO_VCHAN_CHAN& chan = app.chans[dgram->chan];
  if (chan.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_INFO(MGMT_VCHAN, "Rxed unreliable datagram on a closed channel (%d=%s)!", chan.index,
                  chan.name_copy().c_str());
    return;
  }
  if (!chan.unreliable) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "Rxed unreliable datagram on chan which has NOT opened uchan (%d=%s)!",
                   chan.index, chan.name_copy().c_str());
    return;
  }
  uint32_t count = 0;
  uint32_t bytes = 0;
  const eZUVO_ERR status =
      zuvo_pkt_queue_put(*chan.u_rx_queue, dgram->data, ZUVO_RTOS_NO_WAIT, &count, &bytes, true);
  if (status == ZUVO_ERR_TIMEOUT) {
    post_data_event(app, chan.index, ZUVO_VCHAN_EVENT_UCHAN_RX_DATA_LOST,
                    {chan.u_dropped.fetch_add(1) + 1, 0}, false);
    return;
  }
  if (status != ZUVO_SUCCESS) return;
  const uint32_t state = chan.state;
  const uint32_t flags = chan.flags;
  const bool opened =
      state == ZUVO_VCHAN_CHAN_STATE_OPENED || state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND;
  if (opened && (flags & ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT)) {
    mgmt_vchan_app_signal_rx_event(chan, rx_event_kind::uchan_rx);
  }
  zuvo_pkt_queue_resume(*chan.u_rx_queue);
  mgmt_vchan_app_log_dgram(app, chan.index, dgram->data, "Unreliable Rxed");
  if (opened && (flags & ZUVO_VCHAN_OPEN_UCHAN_RECV_RDY_CBACK)) {
    post_data_event(app, chan.index, ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY, {count, bytes}, false);
  }
}

void notify_pending_rx_rdy_event(sZUVO_VCHAN_APP& app, uint32_t index) {
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  const uint32_t flags = chan.flags;
  const uint32_t dgrams = zuvo_pkt_queue_num_pkts(*chan.rx_queue);
  const uint32_t bytes = get_num_rx_bytes(chan);
  if (bytes != 0) {
    ZUVO_LOG_DETAIL(
        MGMT_VCHAN,
        "Generating notification for data received while opening chan %s (dgrams=%d, bytes=%d)!",
        chan.name_copy().c_str(), dgrams, bytes);
    if (flags & ZUVO_VCHAN_OPEN_RX_EVENT) {
      if (zuvo_pkt_queue_pause(*chan.rx_queue) > 0 || chan.remainder_count > 0) {
        mgmt_vchan_app_signal_rx_event(chan, rx_event_kind::rx);
      }
      zuvo_pkt_queue_resume(*chan.rx_queue);
    }
    if (flags & ZUVO_VCHAN_OPEN_RECV_RDY_CBACK) {
      mgmt_vchan_app_request_chan_cback(app, index, ZUVO_VCHAN_EVENT_RECV_RDY, {dgrams, bytes});
    }
  }
  if (!chan.unreliable) return;
  const pkt_queue_info waiting = zuvo_pkt_queue_get_info(*chan.u_rx_queue);
  if (waiting.packets == 0) return;
  ZUVO_LOG_DETAIL(
      MGMT_VCHAN,
      "Generating notification for unreliable data received while opening chan %s (dgrams=%d)!",
      chan.name_copy().c_str(), waiting.packets);
  if (flags & ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT) {
    if (zuvo_pkt_queue_pause(*chan.u_rx_queue) > 0) {
      mgmt_vchan_app_signal_rx_event(chan, rx_event_kind::uchan_rx);
    }
    zuvo_pkt_queue_resume(*chan.u_rx_queue);
  }
  if (flags & ZUVO_VCHAN_OPEN_UCHAN_RECV_RDY_CBACK) {
    mgmt_vchan_app_request_chan_cback(app, index, ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY,
                                      {waiting.packets, waiting.bytes});
  }
}

uint32_t get_num_rx_bytes(sZUVO_VCHAN_CHAN& chan) {
  const std::scoped_lock lock{chan.rx_mutex};
  return zuvo_pkt_queue_num_bytes(*chan.rx_queue) + chan.remainder_count;
}

void flush_partial_rx_dgram_buf(sZUVO_VCHAN_CHAN& chan) {
  const std::scoped_lock lock{chan.rx_mutex};
  chan.remainder_count = 0;
  chan.remainder_offset = 0;
}

void mgmt_vchan_app_drop_partial_rx_dgram(sZUVO_VCHAN_APP& app, uint32_t index) {
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  uint32_t dropped = 0;
  {
    const std::scoped_lock lock{chan.rx_mutex};
    dropped = std::exchange(chan.remainder_count, 0);
    chan.remainder_offset = 0;
  }
  if (dropped > 0)
    notify_via_chan_cback_directly(app, index, ZUVO_VCHAN_EVENT_RX_DATA_LOST, {dropped, 0});
}

void mgmt_vchan_app_log_dgram(sZUVO_VCHAN_APP& app, uint32_t index, byte_view data,
                              const char* direction) {
  const vchan_config& config = app.config;
  if (!config.datagram_log) return;
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  const std::string name = chan.name_copy();
  if (!config.datagram_log_name.empty() && config.datagram_log_name != name) return;
  const uint32_t tag = app.log_tag.fetch_add(1) + 1;
  ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "%s datagram: chan=%d=%s  len=%d  tag=%8.8d ...",
                 direction, chan.handle.load(), name.c_str(), static_cast<int>(data.size()), tag);
  const byte_view dumped = data.first(std::min<size_t>(data.size(), config.datagram_log_bytes));
  for (size_t start = 0; start < dumped.size(); start += dump_line_bytes) {
    const byte_view line =
        dumped.subspan(start, std::min<size_t>(dump_line_bytes, dumped.size() - start));
    std::string text;
    char hex[4];
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.size() == dump_line_bytes) {
        std::snprintf(hex, sizeof hex, i + 1 < line.size() ? "%2.2X " : "%2.2X", line[i]);
      } else {
        std::snprintf(hex, sizeof hex, "%2.2X ", line[i]);
      }
      text += hex;
    }
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "  %8.8d> %s", tag, text.c_str());
  }
  mgmt_vchan_trace("%s datagram logged", direction);
}

}  // namespace zarko
