// The application record: start-up, the session's open and reset, the slots, the connect
// callbacks, and opening and refusing channels. Closing is close.cpp; the data path data_path.cpp.
#include "vchan/app.h"

#include <algorithm>

#include "config/env.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "vchan/names.h"

namespace zarko {
namespace {

constexpr uint32_t generation_mask = 0x7FFFFF;
constexpr uint32_t index_bits = 8;
constexpr uint32_t index_mask = 0xFF;
constexpr uint32_t close_period_ms = 10;

constexpr uint32_t apdu_queue_entries = 40;
constexpr uint32_t rx_queue_entries = 80;
constexpr uint32_t tx_queue_entries = 40;
constexpr uint32_t worker_queue_entries = 64;

constexpr uint32_t uchan_weight_flags = 0x700;

const char* kind_text(bool unreliable) { return unreliable ? "OPEN_PAIR_REQ" : "OPEN_REQ"; }

uint32_t reliable_weight(uint32_t flags) {
  return (flags & ZUVO_VCHAN_OPEN_PRIO_1) ? 1 : (flags & ZUVO_VCHAN_OPEN_PRIO_2) ? 2 : 4;
}

uint32_t unreliable_weight(uint32_t flags) {
  return (flags & ZUVO_VCHAN_OPEN_UCHAN_PRIO_4)   ? 4
         : (flags & ZUVO_VCHAN_OPEN_UCHAN_PRIO_2) ? 2
                                                  : 1;
}

std::vector<std::string> read_list(const char* key, const char* string_text, const char* list_text,
                                   bool& given) {
  const std::string text = env_string(key);
  ZUVO_LOG_INFO(MGMT_VCHAN, string_text, text.c_str());
  const name_list_parse parsed = mgmt_vchan_app_parse_name_list(text);
  for (const std::string& name : parsed.too_long) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Ignoring long name in the vchan_list (%s)!",
                   name.c_str());
  }
  ZUVO_LOG_INFO(MGMT_VCHAN, list_text, bracketed(parsed.names).c_str());
  given = !parsed.names.empty() || !parsed.too_long.empty();
  return parsed.names;
}

void read_config(vchan_config& config) {
  config.enable_vchan = env_uint8("zarko.enable_vchan", 1);
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: enable_vchan=%d", config.enable_vchan);
  bool unused = false;
  if (config.enable_vchan == 1 || config.enable_vchan == 2) {
    config.auth_list = read_list("zarko.vchan_auth_list", "Config Param: auth string=%s",
                                 "Config Param: auth_list=%s", config.auth_list_given);
  }
  if (config.enable_vchan == 1 || config.enable_vchan == 3) {
    config.unauth_list = read_list("zarko.vchan_unauth_list", "Config Param: unauth string=%s",
                                   "Config Param: unauth_list=%s", unused);
  }
  config.datagram_log = env_uint8("zarko.vchan_datagram_log_enable", 0) != 0;
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: enable_datagram_logging=%d", config.datagram_log);
  config.datagram_log_bytes = env_uint32("zarko.vchan_datagram_log_num_bytes", 32);
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: datagram_logging_num_bytes=%d",
                config.datagram_log_bytes);
  config.datagram_log_name = env_string("zarko.vchan_datagram_log_name");
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: datagram_logging_channel_name=%s",
                config.datagram_log_name.c_str());
  config.callback_log_timeout_ms = env_uint32("zarko.vchan_callback_log_timeout", 20);
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: callback_logging_timeout=%d ms",
                config.callback_log_timeout_ms);
  config.enable_uvchan = env_uint8("zarko.enable_uvchan", 1) != 0;
  ZUVO_LOG_INFO(MGMT_VCHAN, "Config Param: UVChan enable=%d", config.enable_uvchan);
}

uint32_t new_handle(sZUVO_VCHAN_APP& app, uint32_t index) {
  const uint32_t generation = (app.handle_counter.fetch_add(1) + 1) & generation_mask;
  return generation << index_bits | index;
}

// The negotiated slots that bear the name, the one in the wanted state first.
sZUVO_VCHAN_CHAN* find_by_name(sZUVO_VCHAN_APP& app, std::string_view name,
                               std::optional<uint32_t> preferred = std::nullopt) {
  sZUVO_VCHAN_CHAN* found = nullptr;
  for (uint32_t i = 0; i < app.num_chans; ++i) {
    sZUVO_VCHAN_CHAN& chan = app.chans[i];
    if (!chan.has_name(name)) continue;
    if (!preferred || chan.state == *preferred) return &chan;
    if (!found) found = &chan;
  }
  return found;
}

sZUVO_VCHAN_CHAN* find_free(sZUVO_VCHAN_APP& app, bool only_not_found) {
  const uint32_t count = app.num_chans;
  for (uint32_t step = 0; step < count; ++step) {
    sZUVO_VCHAN_CHAN& chan = app.chans[(app.rotor + step) % count];
    if (!chan.is_free()) continue;
    if (only_not_found && chan.state != ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) continue;
    app.rotor = (chan.index + 1) % count;
    return &chan;
  }
  return nullptr;
}

void build_event_names(sZUVO_VCHAN_CHAN& chan, uint32_t flags, bool unreliable) {
  const std::string name = chan.name_copy();
  std::string rx;
  std::string u_rx;
  if (flags & ZUVO_VCHAN_OPEN_RX_EVENT) {
    mgmt_vchan_app_get_rx_event_name(name, rx, rx_event_kind::rx);
  }
  if (unreliable && (flags & ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT)) {
    mgmt_vchan_app_get_rx_event_name(name, u_rx, rx_event_kind::uchan_rx);
  }
  const std::scoped_lock lock{chan.name_mutex};
  chan.rx_event_name = std::move(rx);
  chan.u_rx_event_name = std::move(u_rx);
}

void reset_queue_aborts(sZUVO_VCHAN_CHAN& chan) {
  zuvo_pkt_queue_flush_reset(*chan.rx_queue);
  zuvo_pkt_queue_flush_reset(*chan.tx_queue);
  if (chan.unreliable) {
    zuvo_pkt_queue_flush_reset(*chan.u_rx_queue);
    zuvo_pkt_queue_flush_reset(*chan.u_tx_queue);
  }
}

// Calls every matching registration; for OPEN, true when one of them left `reject` at 0.
bool notify_via_conn_cback(sZUVO_VCHAN_APP& app, eZUVO_VCHAN_CONNECT_EVENT event,
                           sZUVO_VCHAN_CONNECT_INFO info) {
  bool accepted = false;
  for (uint32_t i = 0; i < app.cbacks.size(); ++i) {
    const sZUVO_VCHAN_CONNECT_CBACK record = app.cbacks[i];
    if (!record.callback) continue;
    if (event == ZUVO_VCHAN_CONNECT_EVENT_OPEN) {
      if (!record.filter.empty() && record.filter != info.u.name) continue;
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "Calling connect callback %d: event=OPEN cap=0x%X reject=%d flags=0x%X (%s)",
                      i, info.cap, info.reject, info.flags, info.u.name);
    } else if (info.u.state == ZUVO_VCHAN_CONNECT_STATE_CONNECTED) {
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "Calling connect callback %d: event=CONN state=CONNECTED (%s)", i,
                      "null");
    } else {
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "Calling connect callback %d: event=CONN state=DISCONNECTED (%s)",
                      i, "null");
    }
    app.mutex.unlock();
    info.reject = 0;
    record.callback(record.context, i, event, &info);
    app.mutex.lock();
    if (event == ZUVO_VCHAN_CONNECT_EVENT_OPEN && info.reject == 0) {
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "Connect callback %d accepted opening chan name=%s", i,
                      info.u.name);
      accepted = true;
    }
  }
  return accepted;
}

void notify_conn(sZUVO_VCHAN_APP& app, uint32_t state) {
  sZUVO_VCHAN_CONNECT_INFO info{};
  info.u.state = state;
  notify_via_conn_cback(app, ZUVO_VCHAN_CONNECT_EVENT_CONN, info);
}

// Whether the peer may open what it asks for; a refusal that the peer must hear is sent here.
bool admits_open_request(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu, bool pair,
                         const char* kind) {
  if (apdu.chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received %s APDU with invalid chan handle (name=%s chan=%d)!", kind,
                   apdu.name.c_str(), apdu.chan);
    return false;
  }
  if (!mgmt_vchan_app_is_authorized(app.config, apdu.name)) {
    ZUVO_LOG_DETAIL_RC(
        MGMT_VCHAN, ZUVO_ERR_NOT_AUTHORIZED,
        "received %s APDU to open an un-authorized channel (%s)!  Rejecting request!", kind,
        apdu.name.c_str());
    send_apdu(app, ZUVO_VCHAN_APDU_OPEN_REJ, apdu.name, ZUVO_VCHAN_REJECT_UNAUTHORIZED, 0);
    return false;
  }
  if (pair && open_uchan_count(app) >= app.num_uchans) {
    ZUVO_LOG_INFO_RC(
        MGMT_VCHAN, ZUVO_ERR_NOT_FOUND,
        "Received request to open too many unreliable channels (num_opened=%d, max=%d)!  Rejecting request!",
        open_uchan_count(app), app.num_uchans.load());
    send_apdu(app, ZUVO_VCHAN_APDU_OPEN_REJ, apdu.name, ZUVO_VCHAN_REJECT_NO_UCHAN, 0);
    return false;
  }
  return true;
}

// The slot for the peer's request: a closed one of the same name, else a free one that is not
// closing. None while a slot of the name is opening, or when there is no room.
sZUVO_VCHAN_CHAN* slot_for_request(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu,
                                   const char* kind) {
  sZUVO_VCHAN_CHAN* chan = nullptr;
  for (uint32_t i = 0; i < app.num_chans && !chan; ++i) {
    sZUVO_VCHAN_CHAN& named = app.chans[i];
    const uint32_t state = named.state;
    if (!named.has_name(apdu.name)) continue;
    if (state == ZUVO_VCHAN_CHAN_STATE_PEER_OPEN || state == ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN) {
      ZUVO_LOG_ERROR(
          MGMT_VCHAN, ZUVO_SUCCESS,
          "Received %s APDU while chan with the same name is in state %d (name=%s). Ignoring request!",
          kind, state, apdu.name.c_str());
      return nullptr;
    }
    if (state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) chan = &named;
  }
  if (!chan) chan = find_free(app, true);
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NO_ROOM,
                   "received %s APDU while no room to add the channel (name=%s)!", kind,
                   apdu.name.c_str());
  }
  return chan;
}

void process_open_request_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  const bool pair = apdu.type == ZUVO_VCHAN_APDU_OPEN_PAIR_REQ;
  const char* kind = kind_text(pair);
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received %s request to open channel %s (peer_chan=%d)", kind,
                  apdu.name.c_str(), apdu.chan);
  if (!admits_open_request(app, apdu, pair, kind)) return;
  sZUVO_VCHAN_CHAN* chan = slot_for_request(app, apdu, kind);
  if (!chan) return;

  // Nothing of the slot's last owner is kept.
  flush_chan_queues(*chan, true);
  clear_chan(*chan);
  chan->set_name(apdu.name);
  chan->peer_index = apdu.chan;
  chan->peer_known = true;
  chan->cap = apdu.data;
  chan->unreliable = pair;
  const uint32_t index = chan->index;
  set_chan_state(*chan, ZUVO_VCHAN_CHAN_STATE_PEER_OPEN);

  sZUVO_VCHAN_CONNECT_INFO info{};
  std::ranges::copy(apdu.name, info.u.name);
  info.cap = apdu.data;
  info.flags = pair ? 1 : 0;
  const bool accepted = notify_via_conn_cback(app, ZUVO_VCHAN_CONNECT_EVENT_OPEN, info);

  // A callback may have opened, refused or closed the channel meanwhile.
  sZUVO_VCHAN_CHAN& offered = app.chans[index];
  if (zuvo_device_is_client && !accepted && offered.state == ZUVO_VCHAN_CHAN_STATE_PEER_OPEN &&
      offered.has_name(apdu.name)) {
    ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_SUPPORTED,
                     "Rejecting to open channel because no plugin has accepted the channel (%s)!",
                     apdu.name.c_str());
    send_apdu(app, ZUVO_VCHAN_APDU_OPEN_REJ, apdu.name, ZUVO_VCHAN_REJECT_NOT_ACCEPTED, 0);
    offered.set_name({});
    set_chan_state(offered, ZUVO_VCHAN_CHAN_STATE_NOT_FOUND);
  }
}

void process_open_ack_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  const bool pair = apdu.type == ZUVO_VCHAN_APDU_OPEN_PAIR_ACK;
  const char* kind = vchan_apdu_type_name(apdu.type);
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received %s APDU: name=%s cap=0x%8.8X peer_chan=%d", kind,
                  apdu.name.c_str(), apdu.data, apdu.chan);
  if (apdu.chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received %s APDU with invalid chan handle (name=%s chan=%d)!", kind,
                   apdu.name.c_str(), apdu.chan);
    return;
  }
  sZUVO_VCHAN_CHAN* chan = find_by_name(app, apdu.name, ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN);
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received %s APDU for chan that does not exist (name=%s)!", kind,
                   apdu.name.c_str());
    return;
  }
  if (chan->state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND && !chan->peer_known) {
    // Closed before the answer came: the close goes on, now that it can name the peer's slot.
    chan->peer_index = apdu.chan;
    chan->peer_known = true;
    return;
  }
  if (chan->state != ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received %s APDU in invalid chan state (name=%s state=%d)!", kind,
                   apdu.name.c_str(), chan->state.load());
    return;
  }
  chan->peer_index = apdu.chan;
  chan->peer_known = true;
  // Without negotiated unreliable channels there are no queues to carry a pair.
  chan->unreliable = pair && app.num_uchans > 0;
  build_event_names(*chan, chan->flags, chan->unreliable);
  set_chan_state(*chan, ZUVO_VCHAN_CHAN_STATE_OPENED);
  reset_queue_aborts(*chan);
  const uint32_t index = chan->index;
  notify_via_chan_cback_directly(app, index, ZUVO_VCHAN_EVENT_OPENED,
                                 {apdu.data, chan->unreliable ? 1u : 0u});
  if (app.chans[index].state == ZUVO_VCHAN_CHAN_STATE_OPENED)
    notify_pending_rx_rdy_event(app, index);
}

void process_open_reject_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received OPEN_REJECT APDU: name=%s reject_type=%d reason=0x%8.8X",
                  apdu.name.c_str(), apdu.data, apdu.chan);
  sZUVO_VCHAN_CHAN* chan = find_by_name(app, apdu.name, ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN);
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                   "received OPEN_REJECT APDU for chan that does not exist (name=%s)!",
                   apdu.name.c_str());
    return;
  }
  if (chan->state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND && !chan->peer_known) {
    // Closed before the answer came: there is nothing left to close at the peer's end.
    mgmt_vchan_app_close_chan(app, chan->index, false, true);
    return;
  }
  if (chan->state != ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                   "received OPEN_REJECT APDU in invalid chan state (name=%s state=%d)!",
                   apdu.name.c_str(), chan->state.load());
    return;
  }
  set_chan_state(*chan, ZUVO_VCHAN_CHAN_STATE_NOT_FOUND);
  chan->set_name({});
  chan->unreliable = false;
  notify_via_chan_cback_directly(app, chan->index, ZUVO_VCHAN_EVENT_OPEN_REJECTED,
                                 {apdu.data, apdu.chan});
}

}  // namespace

const char* vchan_state_name(uint32_t state) {
  static constexpr const char* names[] = {"NOT_FOUND", "PEER_OPEN", "LOCAL_OPEN", "OPENED",
                                          "CLOSE_PEND"};
  return state < std::size(names) ? names[state] : "??????";
}

const char* vchan_event_name(uint32_t event) {
  static constexpr const char* names[] = {"OPENED",           "OPEN_REJECTED",     "CLOSE_PENDING",
                                          "CLOSED",           "RECV_RDY",          "ERR_DETECTED",
                                          "DGRAM_LOST_CLOSE", "DGRAM_LOST_OVFLW",  "RX_DATA_LOST",
                                          "UCHAN_RECV_RDY",   "UCHAN_RX_DATA_LOST"};
  return event < std::size(names) ? names[event] : "unknown";
}

std::string sZUVO_VCHAN_CHAN::name_copy() const {
  const std::scoped_lock lock{name_mutex};
  return std::string{
      text_before_nul(byte_view{reinterpret_cast<const uint8_t*>(name.data()), name.size()})};
}

std::string sZUVO_VCHAN_CHAN::event_name(rx_event_kind kind) const {
  const std::scoped_lock lock{name_mutex};
  return kind == rx_event_kind::rx ? rx_event_name : u_rx_event_name;
}

void sZUVO_VCHAN_CHAN::set_name(std::string_view text) {
  const std::scoped_lock lock{name_mutex};
  name.fill('\0');
  std::ranges::copy(text.substr(0, vchan_max_name_length), name.begin());
}

void set_chan_state(sZUVO_VCHAN_CHAN& chan, uint32_t state) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "State Change %s ==> %s  (name=%s)", vchan_state_name(chan.state),
                  vchan_state_name(state), chan.name_copy().c_str());
  chan.state = state;
}

uint32_t open_uchan_count(const sZUVO_VCHAN_APP& app) {
  return static_cast<uint32_t>(std::ranges::count_if(app.chans, [](const sZUVO_VCHAN_CHAN& chan) {
    const uint32_t state = chan.state;
    return chan.unreliable &&
           (state == ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN || state == ZUVO_VCHAN_CHAN_STATE_OPENED ||
            state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  }));
}

// Nothing waits any more, so the events are reset too.
void flush_chan_queues(sZUVO_VCHAN_CHAN& chan, bool unreliable_too) {
  zuvo_pkt_queue_flush(*chan.rx_queue);
  zuvo_pkt_queue_flush(*chan.tx_queue);
  flush_partial_rx_dgram_buf(chan);
  mgmt_vchan_app_clear_rx_event(chan, rx_event_kind::rx);
  if (unreliable_too) {
    zuvo_pkt_queue_flush(*chan.u_rx_queue);
    zuvo_pkt_queue_flush(*chan.u_tx_queue);
    mgmt_vchan_app_clear_rx_event(chan, rx_event_kind::uchan_rx);
  }
}

void clear_chan(sZUVO_VCHAN_CHAN& chan) {
  chan.state = ZUVO_VCHAN_CHAN_STATE_NOT_FOUND;
  chan.set_name({});
  chan.flags = 0;
  chan.cap = 0;
  chan.peer_index = 0;
  chan.peer_known = false;
  chan.close_state = ZUVO_VCHAN_CLOSE_IDLE;
  chan.close_req_while_emptying = false;
  chan.counted_closing = false;
  chan.closed_by_peer = false;
  chan.close_reason = 0;
  chan.unreliable = false;
  chan.u_dropped = 0;
  chan.u_seq_num = 0;
  {
    const std::scoped_lock lock{chan.name_mutex};
    chan.rx_event_name.clear();
    chan.u_rx_event_name.clear();
  }
  chan.callback = nullptr;
  chan.context = nullptr;
  flush_partial_rx_dgram_buf(chan);
}

sZUVO_VCHAN_CHAN* chan_of_handle(sZUVO_VCHAN_APP& app, uint32_t handle, bool unreliable) {
  if (((handle & ZUVO_VCHAN_UCHAN_FLAG) != 0) != unreliable) return nullptr;
  const uint32_t reliable = handle & ~ZUVO_VCHAN_UCHAN_FLAG;
  const uint32_t index = reliable & index_mask;
  if (index >= app.num_chans || index >= ZUVO_VCHAN_MAX_CHANS) return nullptr;
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  return chan.handle != 0 && chan.handle == reliable ? &chan : nullptr;
}

bool mgmt_vchan_app_is_authorized(const vchan_config& config, std::string_view name) {
  const auto holds = [name](const std::vector<std::string>& list) {
    return std::ranges::find(list, name) != list.end();
  };
  // An allow list whose names were all too long allows nothing.
  const bool allowed = !config.auth_list_given || holds(config.auth_list);
  return allowed && !holds(config.unauth_list);
}

void mgmt_vchan_app_set_limits(sZUVO_VCHAN_APP& app, uint32_t chans, uint32_t dgram_size,
                               uint32_t uchans) {
  app.num_chans = std::min(chans, ZUVO_VCHAN_MAX_CHANS);
  app.max_dgram_size = std::min(dgram_size, vchan_max_dgram_size);
  app.num_uchans = std::min(uchans, app.num_chans.load());
  if (app.max_dgram_size == 0) app.num_chans = 0;
}

// ---- Start-up

eZUVO_ERR mgmt_vchan_app_init(sZUVO_VCHAN_APP* app, uint32_t pri, sZUVO_MGMT_VCHAN_CBLK* mgr,
                              vchan_link& link) {
  if (!app) return ZUVO_ERR_NULL_POINTER;
  if (app->state != vchan_app_state::uninitialised) return ZUVO_ERR_NOT_READY;
  app->pri = pri;
  app->mgr = mgr;
  app->link = &link;
  read_config(app->config);

  for (uint32_t i = 0; i < ZUVO_VCHAN_MAX_CHANS; ++i) {
    sZUVO_VCHAN_CHAN& chan = app->chans[i];
    chan.index = i;
    chan.app = app;
    chan.rx_queue = zuvo_pkt_queue_create("vchan_rxQ", 0, vchan_max_dgram_size, rx_queue_entries);
    chan.tx_queue = zuvo_pkt_queue_create("vchan_txQ", vchan_dgram_header_size,
                                          vchan_max_dgram_size, tx_queue_entries);
    // Made once here, not at the first session with unreliable channels, so that no thread ever
    // sees them appear.
    chan.u_rx_queue =
        zuvo_pkt_queue_create("vchan_unreliable_rxQ", 0, vchan_max_u_payload, rx_queue_entries);
    chan.u_tx_queue = zuvo_pkt_queue_create("vchan_unreliable_txQ", vchan_udgram_header_size,
                                            vchan_max_u_payload, tx_queue_entries);
    chan.worker_queue.emplace("mgmt_vchan_worker", worker_queue_entries);
  }
  app->apdu_tx_queue =
      zuvo_pkt_queue_create("vchan_apdu_tx_queue", 0, vchan_cntl_apdu_size, apdu_queue_entries);
  start_data_threads(*app);
  app->close_timer = zuvo_rtos_timer_create({.name = "mgmt_vchan_close",
                                             .callback = [app] { chan_close_timer_expiry(*app); },
                                             .initial_ms = close_period_ms,
                                             .reschedule_ms = close_period_ms});
  app->state = vchan_app_state::initialised;
  return ZUVO_SUCCESS;
}

// The slot's PRI is set once, at start-up: the transport's thread reads it unlocked.
eZUVO_ERR mgmt_vchan_app_open(sZUVO_VCHAN_APP* app, uint32_t pri) {
  if (!app) return ZUVO_ERR_NULL_POINTER;
  if (app->pri != pri) return ZUVO_ERR_INVALID_PARAM;
  if (app->state != vchan_app_state::initialised) return ZUVO_ERR_NOT_READY;
  uint32_t limit = 0;
  if (const eZUVO_ERR status = app->link->unreliable_payload_limit(pri, limit)) {
    // The transport reports its MTU as it opens, before the managers are activated.
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "The unreliable transport has no MTU yet!");
    limit = vchan_udgram_header_size;
  }
  limit = std::min(limit, vchan_max_u_payload);
  app->max_udgram_size = limit > vchan_udgram_header_size ? limit - vchan_udgram_header_size : 0;
  if (app->max_udgram_size == 0) app->num_uchans = 0;
  app->state = vchan_app_state::open;
  notify_conn(*app, ZUVO_VCHAN_CONNECT_STATE_CONNECTED);
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_reset(sZUVO_VCHAN_APP* app) {
  if (!app) return ZUVO_ERR_NULL_POINTER;
  ZUVO_LOG_INFO(MGMT_VCHAN, "app_reset: Session has been dropped. Forcing all channels to close!");
  app->state = vchan_app_state::initialised;
  for (sZUVO_VCHAN_CHAN& chan : app->chans) {
    flush_chan_queues(chan, true);
    clear_chan(chan);
  }
  zuvo_rtos_timer_deactivate(*app->close_timer);
  app->closing_count = 0;
  app->close_tick_pending = false;
  zuvo_pkt_queue_flush(*app->apdu_tx_queue);
  zuvo_pkt_queue_flush_reset(*app->apdu_tx_queue);
  notify_conn(*app, ZUVO_VCHAN_CONNECT_STATE_DISCONNECTED);
  return ZUVO_SUCCESS;
}

// ---- Control APDUs

eZUVO_ERR send_apdu(sZUVO_VCHAN_APP& app, eZUVO_VCHAN_APDU_TYPE type, std::string_view name,
                    uint32_t data, uint32_t chan) {
  const std::string shown{name};
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Sending %s APDU: name=%s data=0x%8.8X", vchan_apdu_type_name(type),
                  shown.c_str(), data);
  const auto apdu = encode_cntl_apdu(type, name, data, chan);
  if (zuvo_pkt_queue_put(*app.apdu_tx_queue, apdu, ZUVO_RTOS_WAIT_FOREVER) != ZUVO_SUCCESS) {
    return ZUVO_ERR_FAILURE;
  }
  zuvo_rtos_event_set(app.tx_event, 1u << app.pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_process_rx_cntl_apdu(sZUVO_VCHAN_APP& app, byte_view bytes) {
  if (app.state != vchan_app_state::open) return ZUVO_ERR_NOT_READY;
  const auto type = apdu_type_of(bytes).value_or(0xFFFF);
  const cntl_apdu_parse parsed = parse_cntl_apdu(bytes);
  const std::scoped_lock lock{app.mutex};
  if (type == ZUVO_VCHAN_APDU_IGNORED) return ZUVO_SUCCESS;
  const bool known = type <= ZUVO_VCHAN_APDU_CLOSE_NOW || type == ZUVO_VCHAN_APDU_OPEN_PAIR_REQ ||
                     type == ZUVO_VCHAN_APDU_OPEN_PAIR_ACK;
  if (!known) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_FOUND, "received unknown APDU type (%d)!", type);
    return ZUVO_SUCCESS;
  }
  if (parsed.fault != cntl_apdu_fault::none) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Ignoring %s APDU of %d bytes%s!",
                   vchan_apdu_type_name(type), static_cast<int>(bytes.size()),
                   parsed.fault == cntl_apdu_fault::empty_name ? " without a name" : "");
    return ZUVO_SUCCESS;
  }
  switch (parsed.apdu.type) {
    case ZUVO_VCHAN_APDU_OPEN_REQ:
    case ZUVO_VCHAN_APDU_OPEN_PAIR_REQ: process_open_request_apdu(app, parsed.apdu); break;
    case ZUVO_VCHAN_APDU_OPEN_ACK:
    case ZUVO_VCHAN_APDU_OPEN_PAIR_ACK: process_open_ack_apdu(app, parsed.apdu); break;
    case ZUVO_VCHAN_APDU_OPEN_REJ: process_open_reject_apdu(app, parsed.apdu); break;
    case ZUVO_VCHAN_APDU_CLOSE_REQ: process_close_request_apdu(app, parsed.apdu); break;
    case ZUVO_VCHAN_APDU_CLOSE_ACK: process_close_ack_apdu(app, parsed.apdu); break;
    case ZUVO_VCHAN_APDU_CLOSE_NOW: process_close_now_apdu(app, parsed.apdu); break;
    default: break;
  }
  return ZUVO_SUCCESS;
}

// ---- Opening here

namespace {

// What the opener asks of its slot, on either path: its flags, callback and weights, and an
// unreliable part when it has one.
void fill_opened_slot(sZUVO_VCHAN_CHAN& chan, uint32_t flags, uint32_t cap,
                      zarko_vchan_chan_cback callback, void* context, bool unreliable) {
  chan.flags = flags;
  chan.cap = cap;
  chan.callback = callback;
  chan.context = context;
  chan.weight = reliable_weight(flags);
  chan.u_weight = unreliable_weight(flags);
  if (unreliable) chan.unreliable = true;
}

// Accepting the peer's request that waits in `chan`.
eZUVO_ERR accept_peer_open(sZUVO_VCHAN_APP& app, sZUVO_VCHAN_CHAN& chan, std::string_view name,
                           uint32_t flags, uint32_t cap, zarko_vchan_chan_cback callback,
                           void* context, uint32_t& handle) {
  const std::string shown{name};
  fill_opened_slot(chan, flags, cap, callback, context,
                   (flags & uchan_weight_flags) != 0 && app.num_uchans > 0);
  build_event_names(chan, flags, chan.unreliable);
  set_chan_state(chan, ZUVO_VCHAN_CHAN_STATE_OPENED);
  reset_queue_aborts(chan);
  chan.handle = new_handle(app, chan.index);
  chan.peer_known = true;
  const bool pair = chan.unreliable;
  if (send_apdu(app, pair ? ZUVO_VCHAN_APDU_OPEN_PAIR_ACK : ZUVO_VCHAN_APDU_OPEN_ACK, name, cap,
                chan.index) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "---------> ERROR: Failed to send open ack (ch=%d=%s)!  Changing chan state to NOT_FOUND.",
        chan.index, shown.c_str());
    clear_chan(chan);
    return ZUVO_ERR_FAILURE;
  }
  handle = chan.handle;
  mgmt_vchan_app_request_chan_cback(app, chan.index, ZUVO_VCHAN_EVENT_OPENED,
                                    {cap, pair ? 1u : 0u});
  // What came while the peer waited for us is announced after OPENED, as for an opener.
  notify_pending_rx_rdy_event(app, chan.index);
  return ZUVO_SUCCESS;
}

// Opening first: a free slot, and a request to the peer.
eZUVO_ERR request_open(sZUVO_VCHAN_APP& app, std::string_view name, uint32_t flags, uint32_t cap,
                       zarko_vchan_chan_cback callback, void* context, uint32_t& handle) {
  const std::string shown{name};
  const bool wants_uchan = (flags & uchan_weight_flags) != 0;
  if (wants_uchan && open_uchan_count(app) >= app.num_uchans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NO_ROOM,
                   "Failed to open chan: no unreliable channel available (%s)!", shown.c_str());
    return ZUVO_ERR_NO_ROOM;
  }
  sZUVO_VCHAN_CHAN* chan = find_free(app, false);
  if (!chan) return ZUVO_ERR_NO_ROOM;
  if (chan->state != ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "------------> ERROR: Re-assigning a chan %d which is in state %d !!!!!!!!",
                   chan->index, chan->state.load());
  }
  flush_chan_queues(*chan, wants_uchan);
  clear_chan(*chan);
  chan->handle = new_handle(app, chan->index);
  if (send_apdu(app, wants_uchan ? ZUVO_VCHAN_APDU_OPEN_PAIR_REQ : ZUVO_VCHAN_APDU_OPEN_REQ, name,
                cap, chan->index) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Failed to send open request (%s)!",
                   shown.c_str());
    return ZUVO_ERR_FAILURE;
  }
  chan->set_name(name);
  fill_opened_slot(*chan, flags, cap, callback, context, wants_uchan);
  set_chan_state(*chan, ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN);
  handle = chan->handle;
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR mgmt_vchan_app_vc_open(sZUVO_VCHAN_APP& app, std::string_view name, uint32_t /*version*/,
                                 uint32_t flags, uint32_t cap, zarko_vchan_chan_cback callback,
                                 void* context, uint32_t& handle) {
  // Cut before the lists are asked, so that a long name cannot slip past the deny list.
  name = name.substr(0, vchan_max_name_length);
  const std::string shown{name};
  if (!mgmt_vchan_app_is_authorized(app.config, name)) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_AUTHORIZED,
                       "Failed to open channel because channel name is not authorized (%s)!",
                       shown.c_str());
    return ZUVO_ERR_NOT_AUTHORIZED;
  }
  sZUVO_VCHAN_CHAN* chan = find_by_name(app, name, ZUVO_VCHAN_CHAN_STATE_PEER_OPEN);
  if (!chan) return request_open(app, name, flags, cap, callback, context, handle);
  switch (chan->state) {
    case ZUVO_VCHAN_CHAN_STATE_PEER_OPEN:
      return accept_peer_open(app, *chan, name, flags, cap, callback, context, handle);
    case ZUVO_VCHAN_CHAN_STATE_NOT_FOUND:
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "OPEN API called while in %d state (name=%s).",
                     chan->state.load(), shown.c_str());
      handle = chan->handle;
      return ZUVO_SUCCESS;
    default: return ZUVO_ERR_NOT_READY;  // opening, open or closing already
  }
}

eZUVO_ERR mgmt_vchan_app_vc_open_reject(sZUVO_VCHAN_APP& app, std::string_view name,
                                        uint32_t reason) {
  name = name.substr(0, vchan_max_name_length);
  const std::string shown{name};
  sZUVO_VCHAN_CHAN* chan = find_by_name(app, name, ZUVO_VCHAN_CHAN_STATE_PEER_OPEN);
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "open_reject failed.  Channel %s was not found.",
                   shown.c_str());
    return ZUVO_ERR_NOT_READY;
  }
  if (chan->state != ZUVO_VCHAN_CHAN_STATE_PEER_OPEN) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                   "open_reject failed. Chan is in unexpected state (chan=%d=%s, state=%d).",
                   chan->index, shown.c_str(), chan->state.load());
    return ZUVO_ERR_NOT_READY;
  }
  set_chan_state(*chan, ZUVO_VCHAN_CHAN_STATE_NOT_FOUND);
  chan->set_name({});
  chan->unreliable = false;
  if (const eZUVO_ERR status =
          send_apdu(app, ZUVO_VCHAN_APDU_OPEN_REJ, name, ZUVO_VCHAN_REJECT_BY_APP, reason)) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to send OPEN_REJECT APDU (%s)!", shown.c_str());
    return status;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_get_state_by_name(sZUVO_VCHAN_APP& app, std::string_view name,
                                           uint32_t& state, uint32_t& handle, uint32_t& cap) {
  if (name.empty()) return ZUVO_ERR_NOT_FOUND;
  sZUVO_VCHAN_CHAN* chan = find_by_name(app, name.substr(0, vchan_max_name_length));
  if (!chan) return ZUVO_ERR_NOT_FOUND;
  state = chan->state;
  handle = chan->handle;
  cap = chan->cap;
  return ZUVO_SUCCESS;
}

// ---- Connect callbacks

eZUVO_ERR mgmt_vchan_app_register_connect_cback(sZUVO_VCHAN_APP& app, const char* filter,
                                                zarko_vchan_connect_cback callback, void* context,
                                                uint32_t& handle) {
  const auto free = std::ranges::find(app.cbacks, nullptr, &sZUVO_VCHAN_CONNECT_CBACK::callback);
  if (free == app.cbacks.end()) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NO_ROOM,
                   "Number of registered connect callbacks has exceeded limit!");
    return ZUVO_ERR_NO_ROOM;
  }
  const std::string_view text = filter ? std::string_view{filter} : std::string_view{};
  *free = {callback, std::string{text.substr(0, vchan_max_name_length)}, context};
  handle = static_cast<uint32_t>(free - app.cbacks.begin());
  ZUVO_LOG_INFO(MGMT_VCHAN, "Connect callback %d has been registered (%s).", handle,
                free->filter.c_str());
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_unregister_connect_cback(sZUVO_VCHAN_APP& app, uint32_t handle) {
  if (handle >= app.cbacks.size()) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "Invalid handle for unregistering a connect callback!");
    return ZUVO_ERR_INVALID_PARAM;
  }
  sZUVO_VCHAN_CONNECT_CBACK& record = app.cbacks[handle];
  if (!record.callback) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NO_BUFFER,
                   "No connect callback registered in the specified handle (%d)!", handle);
    return ZUVO_ERR_NO_BUFFER;
  }
  ZUVO_LOG_INFO(MGMT_VCHAN, "Connect callback %d has been un-registered (%s).", handle,
                record.filter.c_str());
  record = {};
  return ZUVO_SUCCESS;
}

// ---- Named events

eZUVO_ERR mgmt_vchan_app_get_rx_event_name(std::string_view chan_name, std::string& event_name,
                                           rx_event_kind kind) {
  event_name.clear();
  const uint32_t pid = platform::process_id();
  const auto session = platform::process_session_id(pid);
  if (!session) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "ProcessIdToSessionId() call failed! (%d)",
                   platform::last_error());
    return ZUVO_ERR_FAILURE;
  }
  event_name = rx_event_name(*session, chan_name, pid, kind == rx_event_kind::uchan_rx);
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_app_rx_event_exists(std::string_view chan_name, rx_event_kind kind) {
  std::string event_name;
  if (mgmt_vchan_app_get_rx_event_name(chan_name.substr(0, vchan_max_name_length), event_name,
                                       kind) != ZUVO_SUCCESS) {
    return ZUVO_ERR_NOT_FOUND;
  }
  return platform::named_event_exists(event_name) ? ZUVO_SUCCESS : ZUVO_ERR_NOT_FOUND;
}

void mgmt_vchan_app_signal_rx_event(sZUVO_VCHAN_CHAN& chan, rx_event_kind kind) {
  const std::string name = chan.event_name(kind);
  if (!name.empty()) platform::set_named_event(name);
}

void mgmt_vchan_app_clear_rx_event(sZUVO_VCHAN_CHAN& chan, rx_event_kind kind) {
  const std::string name = chan.event_name(kind);
  if (!name.empty()) platform::reset_named_event(name);
}

}  // namespace zarko
