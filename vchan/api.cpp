// The exported virtual-channel functions (include/zarko/vchan.h), and the internal functions of
// the same stems that take the PRI first.
//
// Every internal function goes through look_up, which checks in this order: that the manager is
// initialised, the PRI, the call's own arguments, that the application is in the state the call
// needs, then for a call on a channel its handle, the call's own check of the channel and what the
// call needs of the channel's state. Functions that change or read slots take the application
// mutex; the data functions take only the queue's own lock and, for the stream remainder, the
// slot's receive mutex. Any plug-in thread may call.
#include <algorithm>
#include <cstring>

#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"
#include "vchan/manager.h"
#include "vchan/plugins.h"

namespace zarko {
namespace {

constexpr uint32_t valid_open_flags = 0x1F1F;
constexpr uint32_t reliable_weight_flags = 0x7;
constexpr uint32_t uchan_weight_flags = 0x700;
constexpr uint32_t reliable_priority_unit = ZUVO_VCHAN_OPEN_PRIO_1;
constexpr uint32_t uchan_priority_unit = ZUVO_VCHAN_OPEN_UCHAN_PRIO_1;
constexpr uint32_t log_tag_width = 10;

// ---- The rules of a call

// The slot of an unreliable handle whose channel has an unreliable part.
sZUVO_VCHAN_CHAN* uchan_of(sZUVO_VCHAN_APP& app, uint32_t handle) {
  sZUVO_VCHAN_CHAN* chan = chan_of_handle(app, handle, true);
  return chan && chan->unreliable ? chan : nullptr;
}

// What a call needs of the channel that its handle names, beyond the handle being live.
struct closed_rule {
  bool needs_opened;  // else only a channel that is gone is refused
  eZUVO_ERR status;
  void (*log)(const sZUVO_VCHAN_CHAN& chan);  // none for a silent refusal
};

constexpr closed_rule not_gone{false, ZUVO_ERR_NOT_FOUND, nullptr};
constexpr closed_rule sending{true, ZUVO_ERR_NOT_READY, [](const sZUVO_VCHAN_CHAN&) {
                                ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                                                   "Can NOT send because VChan is not open!");
                              }};
constexpr closed_rule receiving_dgram{false, ZUVO_ERR_NOT_READY, [](const sZUVO_VCHAN_CHAN&) {
                                        ZUVO_LOG_DETAIL_RC(
                                            MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                                            "Can NOT recv datagram because VChan is closed!");
                                      }};
constexpr closed_rule receiving{
    false, ZUVO_ERR_NOT_READY, [](const sZUVO_VCHAN_CHAN& chan) {
      ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                         "Can NOT recv because VChan is closed (chan=%d)!", chan.index);
    }};
constexpr closed_rule receiving_udgram{
    false, ZUVO_ERR_NOT_READY, [](const sZUVO_VCHAN_CHAN&) {
      ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                         "Can NOT recv unreliable datagram because chan is closed!");
    }};

bool has_name(const sZUVO_VCHAN_CHAN& chan) { return !chan.is_free(); }

eZUVO_ERR refuse_closed(const sZUVO_VCHAN_CHAN& chan, const closed_rule& rule) {
  const uint32_t state = chan.state;
  const bool refused =
      !has_name(chan) || (rule.needs_opened ? state != ZUVO_VCHAN_CHAN_STATE_OPENED
                                            : state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND);
  if (!refused) return ZUVO_SUCCESS;
  if (rule.log) rule.log(chan);
  return rule.status;
}

// What a call without a channel needs of the application.
struct app_rules {
  vchan_app_state needs = vchan_app_state::open;
  void (*not_ready_log)() = nullptr;  // logs the refusal for the state; none for a silent one
  bool locked = false;                // the application mutex, once the state is right
};

enum class handle_use { reliable, unreliable };

// A call on a channel needs the application open, and the channel that its handle names.
struct chan_rules {
  handle_use handle = handle_use::reliable;
  bool locked = false;  // the application mutex, from before the handle is looked at
  eZUVO_ERR bad_handle = ZUVO_ERR_INVALID_PARAM;
  const closed_rule* closed = nullptr;
};

// A call's application and channel, the lock that it holds, or why it goes no further.
struct vchan_call {
  sZUVO_VCHAN_APP* app = nullptr;
  sZUVO_VCHAN_CHAN* chan = nullptr;
  std::unique_lock<vchan_app_mutex> lock;
  eZUVO_ERR status = ZUVO_SUCCESS;

  explicit operator bool() const { return status == ZUVO_SUCCESS; }
};

constexpr auto no_arguments = [] { return ZUVO_SUCCESS; };
constexpr auto any_chan = [](const sZUVO_VCHAN_APP&, const sZUVO_VCHAN_CHAN&) {
  return ZUVO_SUCCESS;
};

// The checks of a call without a channel, in order: that the manager is initialised, the PRI, the
// caller's own `arguments` and the application's state.
template <typename Arguments = decltype(no_arguments)>
vchan_call look_up(uint32_t pri, const app_rules& rules, Arguments arguments = no_arguments) {
  vchan_call call;
  if (!mgmt_vchan_is_initialised()) {
    call.status = ZUVO_ERR_NOT_READY;
    return call;
  }
  call.app = pri < zuvo_pri_get_max_supported() ? mgmt_vchan_app_of(pri) : nullptr;
  if (!call.app) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "Invalid PRI number!");
    call.status = ZUVO_ERR_INVALID_PARAM;
    return call;
  }
  call.status = arguments();
  if (call.status != ZUVO_SUCCESS) return call;
  if (call.app->state < rules.needs) {
    if (rules.not_ready_log) rules.not_ready_log();
    call.status = ZUVO_ERR_NOT_READY;
    return call;
  }
  if (rules.locked) call.lock = std::unique_lock{call.app->mutex};
  return call;
}

// The checks of a call on a channel: those above with the application open, then the handle, the
// caller's own `chan_check` of the channel and what `rules.closed` asks of it.
template <typename Arguments = decltype(no_arguments), typename ChanCheck = decltype(any_chan)>
vchan_call look_up(uint32_t pri, uint32_t handle, const chan_rules& rules,
                   Arguments arguments = no_arguments, ChanCheck chan_check = any_chan) {
  vchan_call call = look_up(pri, app_rules{.locked = rules.locked}, arguments);
  if (!call) return call;
  call.chan = rules.handle == handle_use::unreliable ? uchan_of(*call.app, handle)
                                                     : chan_of_handle(*call.app, handle, false);
  if (!call.chan) {
    call.status = rules.bad_handle;
    return call;
  }
  call.status = chan_check(*call.app, *call.chan);
  if (call.status == ZUVO_SUCCESS && rules.closed) {
    call.status = refuse_closed(*call.chan, *rules.closed);
  }
  return call;
}

// ---- The arguments of a call

// An open's own arguments: the name, the version and flags, and the named events that it asks
// for.
eZUVO_ERR check_open_arguments(const char* name, uint32_t version, uint32_t flags,
                               const uint32_t* handle) {
  if (!name || !handle) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NULL_POINTER, "VChan name is NULL!");
    return ZUVO_ERR_NULL_POINTER;
  }
  if (version > ZUVO_VCHAN_API_VERSION) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_SUPPORTED, "VChan API version %d not supported!",
                   version);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  if (flags & ~valid_open_flags) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "VChan config value is invalid (0x%2.2X)!",
                   flags);
    return ZUVO_ERR_INVALID_PARAM;
  }
  const uint32_t weight = flags & reliable_weight_flags;
  if (weight != 1 && weight != 2 && weight != 4) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "VChan priority is not valid (0x%2.2X)!",
                   flags);
    return ZUVO_ERR_INVALID_PARAM;
  }
  const std::string_view chan_name = std::string_view{name}.substr(0, vchan_max_name_length);
  const auto event_missing = [&](rx_event_kind kind) {
    if (mgmt_vchan_app_rx_event_exists(chan_name, kind) == ZUVO_SUCCESS) return false;
    std::string event_name;
    mgmt_vchan_app_get_rx_event_name(chan_name, event_name, kind);
    if (kind == rx_event_kind::rx) {
      ZUVO_LOG_ERROR(
          MGMT_VCHAN, ZUVO_ERR_NOT_FOUND,
          "Failed to open because the expected RX_EVENT named event does not exist (%s)!",
          event_name.c_str());
    } else {
      ZUVO_LOG_ERROR(
          MGMT_VCHAN, ZUVO_ERR_NOT_FOUND,
          "Failed to open because the expected UCHAN_RX_EVENT named event does not exist (%s)!",
          event_name.c_str());
    }
    return true;
  };
  if ((flags & ZUVO_VCHAN_OPEN_RX_EVENT) && event_missing(rx_event_kind::rx)) {
    return ZUVO_ERR_NOT_FOUND;
  }
  if ((flags & ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT) && event_missing(rx_event_kind::uchan_rx)) {
    return ZUVO_ERR_NOT_FOUND;
  }
  return ZUVO_SUCCESS;
}

// The arguments of every receive into the caller's buffer.
eZUVO_ERR check_receive_arguments(const void* buffer, uint32_t size, const uint32_t* received) {
  if (!buffer || !received) return ZUVO_ERR_NULL_POINTER;
  return size == 0 ? ZUVO_ERR_INVALID_PARAM : ZUVO_SUCCESS;
}

// A priority's flags: one of the three weights or all of them, in units of the part's lowest.
eZUVO_ERR check_priority(uint32_t flags, uint32_t unit) {
  if (flags == unit || flags == 2 * unit || flags == 4 * unit || flags == 7 * unit) {
    return ZUVO_SUCCESS;
  }
  if (unit == uchan_priority_unit) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "UChan priority is not valid (0x%2.2X)!",
                   flags);
  } else {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "Chan priority is not valid (0x%2.2X)!",
                   flags);
  }
  return ZUVO_ERR_INVALID_PARAM;
}

uint32_t weight_for(uint32_t flags, uint32_t one, uint32_t two) {
  return (flags & one) ? 1 : (flags & two) ? 2 : 4;
}

// ---- The queues

void wake_tx(sZUVO_VCHAN_APP& app, bool unreliable) {
  zuvo_rtos_event_set(unreliable ? app.utx_event : app.tx_event, 1u << app.pri);
}

// Resets the event when nothing waits: under the queue's lock, as the receive path sets it.
void clear_event_if_drained(sZUVO_VCHAN_CHAN& chan, bool unreliable) {
  const uint32_t flag = unreliable ? ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT : ZUVO_VCHAN_OPEN_RX_EVENT;
  if (!(chan.flags & flag)) return;
  sZUVO_PKT_QUEUE& queue = unreliable ? *chan.u_rx_queue : *chan.rx_queue;
  const std::scoped_lock remainder{chan.rx_mutex};
  const uint32_t waiting = zuvo_pkt_queue_pause(queue);
  if (waiting == 0 && (unreliable || chan.remainder_count == 0)) {
    mgmt_vchan_app_clear_rx_event(chan, unreliable ? rx_event_kind::uchan_rx : rx_event_kind::rx);
  }
  zuvo_pkt_queue_resume(queue);
}

// One datagram from a receive queue into `buffer`; the length when it fit.
eZUVO_ERR take_dgram(sZUVO_VCHAN_CHAN& chan, bool unreliable, byte_span buffer, uint32_t& received,
                     uint32_t timeout) {
  sZUVO_PKT_QUEUE& queue = unreliable ? *chan.u_rx_queue : *chan.rx_queue;
  byte_span block;
  uint32_t length = 0;
  const eZUVO_ERR status = zuvo_pkt_queue_get_no_copy(queue, timeout, block, length);
  if (status == ZUVO_ERR_TIMEOUT) return ZUVO_ERR_NO_BUFFER;
  if (status != ZUVO_SUCCESS) return status;
  const bool fits = length <= buffer.size();
  if (fits) std::ranges::copy(block.subspan(queue.header_room(), length), buffer.begin());
  zuvo_pkt_queue_get_no_copy_done(queue);
  clear_event_if_drained(chan, unreliable);
  if (!fits) return ZUVO_ERR_NO_MEMORY;
  received = length;
  return ZUVO_SUCCESS;
}

eZUVO_ERR put_dgram(sZUVO_VCHAN_APP& app, sZUVO_VCHAN_CHAN& chan, bool unreliable, byte_view data,
                    uint32_t timeout) {
  sZUVO_PKT_QUEUE& queue = unreliable ? *chan.u_tx_queue : *chan.tx_queue;
  const eZUVO_ERR status = zuvo_pkt_queue_put(queue, data, timeout);
  if (status == ZUVO_SUCCESS) wake_tx(app, unreliable);
  return status == ZUVO_ERR_TIMEOUT ? ZUVO_ERR_NO_ROOM : status;
}

// What is left of a datagram that an earlier receive cut short, into the start of `out`.
uint32_t take_remainder(sZUVO_VCHAN_CHAN& chan, byte_span out) {
  const std::scoped_lock lock{chan.rx_mutex};
  if (chan.remainder_count == 0) return 0;
  const auto taken = static_cast<uint32_t>(std::min<size_t>(chan.remainder_count, out.size()));
  std::copy_n(chan.remainder.begin() + chan.remainder_offset, taken, out.begin());
  chan.remainder_offset += taken;
  chan.remainder_count -= taken;
  return taken;
}

// Datagrams from the receive queue into `out` after the `filled` bytes already there, until it
// is full; what does not fit is kept as the remainder. Why the queue gave no more.
eZUVO_ERR fill_from_queue(sZUVO_VCHAN_CHAN& chan, byte_span out, uint32_t& filled,
                          uint32_t timeout) {
  sZUVO_PKT_QUEUE& queue = *chan.rx_queue;
  const auto size = static_cast<uint32_t>(out.size());
  while (filled < size) {
    byte_span block;
    uint32_t length = 0;
    const eZUVO_ERR status = zuvo_pkt_queue_get_no_copy(queue, timeout, block, length);
    if (status == ZUVO_ERR_TIMEOUT) return ZUVO_ERR_NO_BUFFER;
    if (status != ZUVO_SUCCESS) {
      if (status != ZUVO_ERR_ABORT) {
        ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to de-queue an Rx datagram!");
      }
      return status;
    }
    const byte_view dgram = block.subspan(queue.header_room(), length);
    const uint32_t fits = std::min(length, size - filled);
    std::ranges::copy(dgram.first(fits), out.begin() + filled);
    filled += fits;
    if (fits < length) {
      const std::scoped_lock lock{chan.rx_mutex};
      const byte_view rest = dgram.subspan(fits);
      std::ranges::copy(rest, chan.remainder.begin());
      chan.remainder_offset = 0;
      chan.remainder_count = static_cast<uint32_t>(rest.size());
    }
    zuvo_pkt_queue_get_no_copy_done(queue);
    clear_event_if_drained(chan, false);
  }
  return ZUVO_SUCCESS;
}

// A count of what waits on a channel's receive side.
template <typename Count>
eZUVO_ERR read_rx_count(uint32_t pri, uint32_t handle, bool unreliable, uint32_t* out,
                        Count count) {
  const vchan_call call =
      look_up(pri, handle, {.handle = unreliable ? handle_use::unreliable : handle_use::reliable},
              [&] { return out ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; });
  if (!call) return call.status;
  *out = count(*call.chan);
  return ZUVO_SUCCESS;
}

eZUVO_ERR write_rx_event_name(const char* name, char* event_name, bool unreliable) {
  if (!name || !event_name) return ZUVO_ERR_NULL_POINTER;
  std::string formatted;
  const eZUVO_ERR status = mgmt_vchan_app_get_rx_event_name(
      std::string_view{name}.substr(0, vchan_max_name_length), formatted,
      unreliable ? rx_event_kind::uchan_rx : rx_event_kind::rx);
  const size_t length = std::min<size_t>(formatted.size(), ZUVO_VCHAN_EVENT_NAME_SIZE - 1);
  std::copy_n(formatted.begin(), length, event_name);
  event_name[length] = '\0';
  return status;
}

}  // namespace

// ---- Connecting and opening

eZUVO_ERR zuvo_mgmt_vchan_api_register_connect_cback(uint32_t pri, const char* filter,
                                                     zarko_vchan_connect_cback callback,
                                                     void* context, uint32_t* handle) {
  const vchan_call call = look_up(
      pri,
      {.needs = vchan_app_state::initialised,
       .not_ready_log =
           [] {
             ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "VChan app has not been initialized!");
           },
       .locked = true},
      [&] {
        if (callback && handle) return ZUVO_SUCCESS;
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NULL_POINTER, "VChan connect callback/handle is NULL!");
        return ZUVO_ERR_NULL_POINTER;
      });
  if (!call) return call.status;
  return mgmt_vchan_app_register_connect_cback(*call.app, filter, callback, context, *handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_unregister_connect_cback(uint32_t pri, uint32_t handle) {
  const vchan_call call = look_up(pri, {.needs = vchan_app_state::initialised, .locked = true});
  if (!call) return call.status;
  return mgmt_vchan_app_unregister_connect_cback(*call.app, handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_open(uint32_t pri, const char* name, uint32_t version, uint32_t flags,
                                   uint32_t cap, zarko_vchan_chan_cback callback, void* context,
                                   uint32_t* handle) {
  const vchan_call call =
      look_up(pri,
              {.not_ready_log =
                   [] {
                     ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                                        "VChan app state is not open (api_open)!");
                   }},
              [&] { return check_open_arguments(name, version, flags, handle); });
  if (!call) return call.status;
  sZUVO_VCHAN_APP& app = *call.app;
  if ((flags & uchan_weight_flags) && app.num_uchans == 0) return ZUVO_ERR_NOT_SUPPORTED;
  const std::string_view chan_name = std::string_view{name}.substr(0, vchan_max_name_length);
  const std::scoped_lock lock{app.mutex};
  return mgmt_vchan_app_vc_open(app, chan_name, version, flags, cap, callback, context, *handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_open_reject(uint32_t pri, const char* name, uint32_t reason) {
  const vchan_call call = look_up(pri, {.locked = true}, [&] {
    if (name) return ZUVO_SUCCESS;
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NULL_POINTER, "VChan name is NULL!");
    return ZUVO_ERR_NULL_POINTER;
  });
  if (!call) return call.status;
  return mgmt_vchan_app_vc_open_reject(*call.app, name, reason);
}

eZUVO_ERR zuvo_mgmt_vchan_api_close(uint32_t pri, uint32_t handle, uint32_t close_type,
                                    uint32_t reason) {
  const vchan_call call = look_up(pri, handle, {.locked = true, .bad_handle = ZUVO_ERR_NOT_READY});
  if (!call) return call.status;
  return mgmt_vchan_app_vc_close(*call.app, call.chan->index,
                                 close_type == CLOSE_GRACEFUL ? CLOSE_GRACEFUL : CLOSE_NOW, reason);
}

int32_t zuvo_mgmt_vchan_api_get_connect_state(uint32_t pri) { return look_up(pri, {}) ? 1 : 0; }

// ---- Reliable data

eZUVO_ERR zuvo_mgmt_vchan_api_send_dgram(uint32_t pri, uint32_t handle, const void* buffer,
                                         uint32_t size, uint32_t timeout) {
  const vchan_call call = look_up(
      pri, handle, {.closed = &sending},
      [&] {
        if (size == 0) return ZUVO_ERR_INVALID_PARAM;
        if (!buffer) return ZUVO_ERR_NULL_POINTER;
        if (size <= vchan_max_dgram_size) return ZUVO_SUCCESS;
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                       "Datagram is too large to tramsmit (%d bytes)!", size);
        return ZUVO_ERR_INVALID_PARAM;
      },
      [&](const sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CHAN&) {
        if (size <= app.max_dgram_size) return ZUVO_SUCCESS;
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                       "Datagram size is large than the negotiated size (%d bytes)!", size);
        return ZUVO_ERR_INVALID_PARAM;
      });
  if (!call) return call.status;
  sZUVO_VCHAN_CHAN& chan = *call.chan;
  const eZUVO_ERR status =
      put_dgram(*call.app, chan, false, {static_cast<const uint8_t*>(buffer), size}, timeout);
  if (status == ZUVO_ERR_NO_ROOM) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, status, "Send timed out. Tx queue is full (%d=%s).", chan.index,
                       chan.name_copy().c_str());
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_send(uint32_t pri, uint32_t handle, const void* buffer, uint32_t size,
                                   uint32_t* sent, uint32_t timeout) {
  const vchan_call call = look_up(pri, handle, {.closed = &sending}, [&] {
    if (!buffer || !sent) return ZUVO_ERR_NULL_POINTER;
    *sent = 0;
    return size == 0 ? ZUVO_ERR_INVALID_PARAM : ZUVO_SUCCESS;
  });
  if (!call) return call.status;
  sZUVO_VCHAN_CHAN& chan = *call.chan;
  const uint32_t chunk = call.app->max_dgram_size;
  if (chunk == 0) return ZUVO_ERR_NOT_READY;
  const byte_view data{static_cast<const uint8_t*>(buffer), size};
  eZUVO_ERR status = ZUVO_SUCCESS;
  for (uint32_t offset = 0; offset < size; offset += chunk) {
    status = put_dgram(*call.app, chan, false, data.subspan(offset, std::min(chunk, size - offset)),
                       timeout);
    if (status != ZUVO_SUCCESS) {
      if (status == ZUVO_ERR_NO_ROOM) {
        ZUVO_LOG_INFO_RC(MGMT_VCHAN, status, "Send timed out.  Tx queue is full (%d=%s).",
                         chan.index, chan.name_copy().c_str());
      }
      break;
    }
    *sent = std::min(size, offset + chunk);
  }
  return *sent > 0 ? ZUVO_SUCCESS : status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv_dgram(uint32_t pri, uint32_t handle, void* buffer, uint32_t size,
                                         uint32_t* received, uint32_t timeout) {
  const vchan_call call = look_up(pri, handle, {.closed = &receiving_dgram},
                                  [&] { return check_receive_arguments(buffer, size, received); });
  if (!call) return call.status;
  mgmt_vchan_app_drop_partial_rx_dgram(*call.app, call.chan->index);
  return take_dgram(*call.chan, false, {static_cast<uint8_t*>(buffer), size}, *received, timeout);
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv(uint32_t pri, uint32_t handle, void* buffer, uint32_t size,
                                   uint32_t* received, uint32_t timeout) {
  const vchan_call call = look_up(pri, handle, {.closed = &receiving},
                                  [&] { return check_receive_arguments(buffer, size, received); });
  if (!call) return call.status;
  sZUVO_VCHAN_CHAN& chan = *call.chan;
  *received = 0;
  const byte_span out{static_cast<uint8_t*>(buffer), size};
  uint32_t filled = take_remainder(chan, out);
  clear_event_if_drained(chan, false);
  const eZUVO_ERR status = fill_from_queue(chan, out, filled, timeout);
  *received = filled;
  return filled > 0 ? ZUVO_SUCCESS : status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_num_rx_dgrams(uint32_t pri, uint32_t handle, uint32_t* count) {
  return read_rx_count(pri, handle, false, count, [](const sZUVO_VCHAN_CHAN& chan) {
    return zuvo_pkt_queue_num_pkts(*chan.rx_queue);
  });
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_num_rx_bytes(uint32_t pri, uint32_t handle, uint32_t* bytes) {
  return read_rx_count(pri, handle, false, bytes, get_num_rx_bytes);
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_info(uint32_t pri, uint32_t handle, char* name, uint32_t* flags,
                                       uint32_t* state, uint32_t* tx_dgrams, uint32_t* tx_bytes,
                                       uint32_t* rx_dgrams, uint32_t* rx_bytes) {
  const vchan_call call = look_up(pri, handle, {.locked = true, .closed = &not_gone});
  if (!call) return call.status;
  sZUVO_VCHAN_CHAN& chan = *call.chan;
  if (name) {
    const std::string copy = chan.name_copy();
    std::memset(name, 0, vchan_name_size);
    std::ranges::copy(copy, name);
  }
  if (flags) *flags = chan.flags;
  if (state) *state = chan.state;
  const pkt_queue_info tx = zuvo_pkt_queue_get_info(*chan.tx_queue);
  if (tx_dgrams) *tx_dgrams = tx.packets;
  if (tx_bytes) *tx_bytes = tx.bytes;
  if (rx_dgrams) *rx_dgrams = zuvo_pkt_queue_num_pkts(*chan.rx_queue);
  if (rx_bytes) *rx_bytes = get_num_rx_bytes(chan);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_state_by_name(uint32_t pri, const char* name, uint32_t* state,
                                                uint32_t* handle, uint32_t* cap) {
  const vchan_call call = look_up(pri, {.locked = true}, [&] {
    return name && state && handle && cap ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER;
  });
  if (!call) return call.status;
  return mgmt_vchan_app_get_state_by_name(*call.app, name, *state, *handle, *cap);
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_max_dgram_size(uint32_t pri, uint32_t* size) {
  const vchan_call call =
      look_up(pri, {.locked = true}, [&] { return size ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; });
  if (!call) return call.status;
  *size = call.app->max_dgram_size;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_log_msg(uint32_t /*pri*/, const char* tag, uint32_t level,
                                      int32_t code, const char* text) {
  char shown_tag[log_tag_width + 1] = {};
  std::snprintf(shown_tag, sizeof shown_tag, "%-10.10s", tag ? tag : "");
  ZUVO_LOG(ZUVO_EVENT_CAT_VCHAN_PLUGIN, static_cast<eZUVO_EVENT_LEVEL>(level),
           static_cast<eZUVO_ERR>(code), "%10.10s ==> %s", shown_tag, text ? text : "");
  return ZUVO_SUCCESS;
}

// Neither needs a session, nor the manager.
eZUVO_ERR zuvo_mgmt_vchan_api_get_rx_event_name(uint32_t /*pri*/, const char* name,
                                                char* event_name) {
  return write_rx_event_name(name, event_name, false);
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_uchan_rx_event_name(uint32_t /*pri*/, const char* name,
                                                      char* event_name) {
  return write_rx_event_name(name, event_name, true);
}

eZUVO_ERR zuvo_mgmt_vchan_api_set_priority(uint32_t pri, uint32_t handle, uint32_t flags) {
  const vchan_call call = look_up(pri, handle, {.locked = true, .closed = &not_gone},
                                  [&] { return check_priority(flags, reliable_priority_unit); });
  if (!call) return call.status;
  call.chan->weight = weight_for(flags, ZUVO_VCHAN_OPEN_PRIO_1, ZUVO_VCHAN_OPEN_PRIO_2);
  return ZUVO_SUCCESS;
}

// ---- Unreliable datagrams

eZUVO_ERR zuvo_mgmt_vchan_api_get_uchan_handle(uint32_t pri, uint32_t handle,
                                               uint32_t* uchan_handle) {
  const vchan_call call = look_up(
      pri, handle, {}, [&] { return uchan_handle ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; },
      [](const sZUVO_VCHAN_APP&, const sZUVO_VCHAN_CHAN& chan) {
        return chan.unreliable ? ZUVO_SUCCESS : ZUVO_ERR_NOT_FOUND;
      });
  if (!call) return call.status;
  *uchan_handle = handle | ZUVO_VCHAN_UCHAN_FLAG;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_max_udgram_size(uint32_t pri, uint32_t handle, uint32_t* size) {
  const vchan_call call = look_up(pri, handle, {.handle = handle_use::unreliable},
                                  [&] { return size ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; });
  if (!call) return call.status;
  *size = call.app->max_udgram_size;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_send_udgram(uint32_t pri, uint32_t handle, const void* buffer,
                                          uint32_t size, uint32_t timeout) {
  const vchan_call call = look_up(
      pri, handle, {.handle = handle_use::unreliable},
      [&] { return buffer ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; },
      [&](const sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CHAN&) {
        if (size <= app.max_udgram_size) return ZUVO_SUCCESS;
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                       "Unreliable datagram is too large (size=%d max=%d bytes)!", size,
                       app.max_udgram_size.load());
        return ZUVO_ERR_INVALID_PARAM;
      });
  if (!call) return call.status;
  sZUVO_VCHAN_CHAN& chan = *call.chan;
  const eZUVO_ERR status =
      put_dgram(*call.app, chan, true, {static_cast<const uint8_t*>(buffer), size}, timeout);
  if (status == ZUVO_ERR_NO_ROOM) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, status, "Unreliable send timed out. Tx queue is full (%d=%s).",
                       chan.index, chan.name_copy().c_str());
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv_udgram(uint32_t pri, uint32_t handle, void* buffer,
                                          uint32_t size, uint32_t* received, uint32_t timeout) {
  const vchan_call call =
      look_up(pri, handle, {.handle = handle_use::unreliable, .closed = &receiving_udgram},
              [&] { return buffer && received ? ZUVO_SUCCESS : ZUVO_ERR_NULL_POINTER; });
  if (!call) return call.status;
  const eZUVO_ERR status =
      take_dgram(*call.chan, true, {static_cast<uint8_t*>(buffer), size}, *received, timeout);
  if (status != ZUVO_SUCCESS && status != ZUVO_ERR_NO_BUFFER && status != ZUVO_ERR_ABORT &&
      status != ZUVO_ERR_NO_MEMORY) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to de-queue an Rx unreliable datagram!");
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_num_rx_udgrams(uint32_t pri, uint32_t handle, uint32_t* count) {
  return read_rx_count(pri, handle, true, count, [](const sZUVO_VCHAN_CHAN& chan) {
    return zuvo_pkt_queue_num_pkts(*chan.u_rx_queue);
  });
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_udgram_info(uint32_t pri, uint32_t handle, uint32_t* tx_count,
                                              uint32_t* rx_count, uint32_t* dropped) {
  const vchan_call call = look_up(pri, handle, {.handle = handle_use::unreliable});
  if (!call) return call.status;
  const sZUVO_VCHAN_CHAN& chan = *call.chan;
  if (tx_count) *tx_count = zuvo_pkt_queue_num_pkts(*chan.u_tx_queue);
  if (rx_count) *rx_count = zuvo_pkt_queue_num_pkts(*chan.u_rx_queue);
  if (dropped) *dropped = chan.u_dropped;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_set_uchan_priority(uint32_t pri, uint32_t handle, uint32_t flags) {
  const vchan_call call =
      look_up(pri, handle, {.handle = handle_use::unreliable, .locked = true, .closed = &not_gone},
              [&] { return check_priority(flags, uchan_priority_unit); });
  if (!call) return call.status;
  call.chan->u_weight =
      weight_for(flags, ZUVO_VCHAN_OPEN_UCHAN_PRIO_1, ZUVO_VCHAN_OPEN_UCHAN_PRIO_2);
  return ZUVO_SUCCESS;
}

}  // namespace zarko

// ---- The exports: PRI 0, the one session of the client

using namespace zarko;

extern "C" {

int32_t zarko_vchan_register_connect_cback(const char* name_filter,
                                           zarko_vchan_connect_cback callback, void* context,
                                           uint32_t* handle) {
  return zuvo_mgmt_vchan_api_register_connect_cback(0, name_filter, callback, context, handle);
}
int32_t zarko_vchan_unregister_connect_cback(uint32_t handle) {
  return zuvo_mgmt_vchan_api_unregister_connect_cback(0, handle);
}
int32_t zarko_vchan_open(const char* name, uint32_t version, uint32_t flags, uint32_t cap,
                         zarko_vchan_chan_cback callback, void* context, uint32_t* handle) {
  return zuvo_mgmt_vchan_api_open(0, name, version, flags, cap, callback, context, handle);
}
int32_t zarko_vchan_open_reject(const char* name, uint32_t reason) {
  return zuvo_mgmt_vchan_api_open_reject(0, name, reason);
}
int32_t zarko_vchan_close(uint32_t handle, uint32_t close_type, uint32_t reason) {
  return zuvo_mgmt_vchan_api_close(0, handle, close_type, reason);
}
int32_t zarko_vchan_get_connect_state(void) { return zuvo_mgmt_vchan_api_get_connect_state(0); }
int32_t zarko_vchan_send_dgram(uint32_t handle, const void* buffer, uint32_t size,
                               uint32_t timeout) {
  return zuvo_mgmt_vchan_api_send_dgram(0, handle, buffer, size, timeout);
}
int32_t zarko_vchan_send(uint32_t handle, const void* buffer, uint32_t size, uint32_t* sent,
                         uint32_t timeout) {
  return zuvo_mgmt_vchan_api_send(0, handle, buffer, size, sent, timeout);
}
int32_t zarko_vchan_recv_dgram(uint32_t handle, void* buffer, uint32_t size, uint32_t* received,
                               uint32_t timeout) {
  return zuvo_mgmt_vchan_api_recv_dgram(0, handle, buffer, size, received, timeout);
}
int32_t zarko_vchan_recv(uint32_t handle, void* buffer, uint32_t size, uint32_t* received,
                         uint32_t timeout) {
  return zuvo_mgmt_vchan_api_recv(0, handle, buffer, size, received, timeout);
}
int32_t zarko_vchan_get_num_rx_dgrams(uint32_t handle, uint32_t* count) {
  return zuvo_mgmt_vchan_api_get_num_rx_dgrams(0, handle, count);
}
int32_t zarko_vchan_get_num_rx_bytes(uint32_t handle, uint32_t* bytes) {
  return zuvo_mgmt_vchan_api_get_num_rx_bytes(0, handle, bytes);
}
int32_t zarko_vchan_get_info(uint32_t handle, char* name, uint32_t* flags, uint32_t* state,
                             uint32_t* tx_dgrams, uint32_t* tx_bytes, uint32_t* rx_dgrams,
                             uint32_t* rx_bytes) {
  return zuvo_mgmt_vchan_api_get_info(0, handle, name, flags, state, tx_dgrams, tx_bytes, rx_dgrams,
                                      rx_bytes);
}
int32_t zarko_vchan_get_state_by_name(const char* name, uint32_t* state, uint32_t* handle,
                                      uint32_t* cap) {
  return zuvo_mgmt_vchan_api_get_state_by_name(0, name, state, handle, cap);
}
int32_t zarko_vchan_get_max_dgram_size(uint32_t* size) {
  return zuvo_mgmt_vchan_api_get_max_dgram_size(0, size);
}
int32_t zarko_vchan_log_msg(const char* tag, uint32_t level, int32_t code, const char* text) {
  return zuvo_mgmt_vchan_api_log_msg(0, tag, level, code, text);
}
int32_t zarko_vchan_get_rx_event_name(const char* name, char* event_name) {
  return zuvo_mgmt_vchan_api_get_rx_event_name(0, name, event_name);
}
int32_t zarko_vchan_set_priority(uint32_t handle, uint32_t flags) {
  return zuvo_mgmt_vchan_api_set_priority(0, handle, flags);
}
int32_t zarko_vchan_get_uchan_handle(uint32_t handle, uint32_t* uchan_handle) {
  return zuvo_mgmt_vchan_api_get_uchan_handle(0, handle, uchan_handle);
}
int32_t zarko_vchan_get_max_udgram_size(uint32_t uchan_handle, uint32_t* size) {
  return zuvo_mgmt_vchan_api_get_max_udgram_size(0, uchan_handle, size);
}
int32_t zarko_vchan_send_udgram(uint32_t uchan_handle, const void* buffer, uint32_t size,
                                uint32_t timeout) {
  return zuvo_mgmt_vchan_api_send_udgram(0, uchan_handle, buffer, size, timeout);
}
int32_t zarko_vchan_recv_udgram(uint32_t uchan_handle, void* buffer, uint32_t size,
                                uint32_t* received, uint32_t timeout) {
  return zuvo_mgmt_vchan_api_recv_udgram(0, uchan_handle, buffer, size, received, timeout);
}
int32_t zarko_vchan_get_num_rx_udgrams(uint32_t uchan_handle, uint32_t* count) {
  return zuvo_mgmt_vchan_api_get_num_rx_udgrams(0, uchan_handle, count);
}
int32_t zarko_vchan_get_udgram_info(uint32_t uchan_handle, uint32_t* tx_count, uint32_t* rx_count,
                                    uint32_t* dropped) {
  return zuvo_mgmt_vchan_api_get_udgram_info(0, uchan_handle, tx_count, rx_count, dropped);
}
int32_t zarko_vchan_set_uchan_priority(uint32_t uchan_handle, uint32_t flags) {
  return zuvo_mgmt_vchan_api_set_uchan_priority(0, uchan_handle, flags);
}
int32_t zarko_vchan_get_uchan_rx_event_name(const char* name, char* event_name) {
  return zuvo_mgmt_vchan_api_get_uchan_rx_event_name(0, name, event_name);
}

}  // extern "C"

namespace zarko {

void fill_plugin_api(sZUVO_VCHAN_PLUGIN_API& api) {
  api = {.version = ZUVO_VCHAN_API_VERSION,
         .reserved = 0,
         .register_connect_cback = zarko_vchan_register_connect_cback,
         .unregister_connect_cback = zarko_vchan_unregister_connect_cback,
         .open = zarko_vchan_open,
         .open_reject = zarko_vchan_open_reject,
         .close = zarko_vchan_close,
         .send_dgram = zarko_vchan_send_dgram,
         .send = zarko_vchan_send,
         .recv_dgram = zarko_vchan_recv_dgram,
         .recv = zarko_vchan_recv,
         .get_num_rx_dgrams = zarko_vchan_get_num_rx_dgrams,
         .get_num_rx_bytes = zarko_vchan_get_num_rx_bytes,
         .get_info = zarko_vchan_get_info,
         .get_connect_state = zarko_vchan_get_connect_state,
         .get_state_by_name = zarko_vchan_get_state_by_name,
         .get_max_dgram_size = zarko_vchan_get_max_dgram_size,
         .log_msg = zarko_vchan_log_msg,
         .get_rx_event_name = zarko_vchan_get_rx_event_name,
         .set_priority = zarko_vchan_set_priority,
         .get_uchan_handle = zarko_vchan_get_uchan_handle,
         .get_max_udgram_size = zarko_vchan_get_max_udgram_size,
         .send_udgram = zarko_vchan_send_udgram,
         .recv_udgram = zarko_vchan_recv_udgram,
         .get_num_rx_udgrams = zarko_vchan_get_num_rx_udgrams,
         .get_udgram_info = zarko_vchan_get_udgram_info,
         .set_uchan_priority = zarko_vchan_set_uchan_priority,
         .get_uchan_rx_event_name = zarko_vchan_get_uchan_rx_event_name};
}

}  // namespace zarko
