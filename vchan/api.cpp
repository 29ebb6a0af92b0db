// The exported virtual-channel functions (include/zarko/vchan.h), and the internal functions of
// the same stems that take the PRI first.
//
// Every internal function checks, in this order: that the manager is initialised, the PRI, its
// pointers, that a session is open, then the handle. Functions that change or read slots take the
// application mutex; the data functions take only the queue's own lock and, for the stream
// remainder, the slot's receive mutex. Any plug-in thread may call.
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
constexpr uint32_t log_tag_width = 10;

bool is_open(const sZUVO_VCHAN_APP& app) { return app.state == vchan_app_state::open; }

// The slot of an unreliable handle whose channel has an unreliable part.
sZUVO_VCHAN_CHAN* uchan_of(sZUVO_VCHAN_APP& app, uint32_t handle) {
  sZUVO_VCHAN_CHAN* chan = chan_of_handle(app, handle, true);
  return chan && chan->unreliable ? chan : nullptr;
}

// The slot that a handle of this session names, or why there is none: no session, or a bad handle.
sZUVO_VCHAN_CHAN* session_chan(sZUVO_VCHAN_APP& app, uint32_t handle, bool unreliable,
                               eZUVO_ERR& status) {
  if (!is_open(app)) {
    status = ZUVO_ERR_NOT_READY;
    return nullptr;
  }
  sZUVO_VCHAN_CHAN* chan = unreliable ? uchan_of(app, handle) : chan_of_handle(app, handle, false);
  if (!chan) status = ZUVO_ERR_INVALID_PARAM;
  return chan;
}

// The PRI's application, or why there is none.
sZUVO_VCHAN_APP* app_of(uint32_t pri, eZUVO_ERR& status) {
  if (!mgmt_vchan_is_initialised()) {
    status = ZUVO_ERR_NOT_READY;
    return nullptr;
  }
  sZUVO_VCHAN_APP* app = pri < zuvo_pri_get_max_supported() ? mgmt_vchan_app_of(pri) : nullptr;
  if (!app) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "Invalid PRI number!");
    status = ZUVO_ERR_INVALID_PARAM;
  }
  return app;
}

uint32_t weight_for(uint32_t flags, uint32_t one, uint32_t two) {
  return (flags & one) ? 1 : (flags & two) ? 2 : 4;
}

bool has_name(const sZUVO_VCHAN_CHAN& chan) { return !chan.is_free(); }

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

}  // namespace

// ---- Connecting and opening

eZUVO_ERR zuvo_mgmt_vchan_api_register_connect_cback(uint32_t pri, const char* filter,
                                                     zarko_vchan_connect_cback callback,
                                                     void* context, uint32_t* handle) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!callback || !handle) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NULL_POINTER, "VChan connect callback/handle is NULL!");
    return ZUVO_ERR_NULL_POINTER;
  }
  if (app->state == vchan_app_state::uninitialised) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "VChan app has not been initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  const std::scoped_lock lock{app->mutex};
  return mgmt_vchan_app_register_connect_cback(*app, filter, callback, context, *handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_unregister_connect_cback(uint32_t pri, uint32_t handle) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (app->state == vchan_app_state::uninitialised) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  return mgmt_vchan_app_unregister_connect_cback(*app, handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_open(uint32_t pri, const char* name, uint32_t version, uint32_t flags,
                                   uint32_t cap, zarko_vchan_chan_cback callback, void* context,
                                   uint32_t* handle) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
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
  const auto event_missing = [&](rx_event_kind kind, const char* text) {
    if (mgmt_vchan_app_rx_event_exists(chan_name, kind) == ZUVO_SUCCESS) return false;
    std::string event_name;
    mgmt_vchan_app_get_rx_event_name(chan_name, event_name, kind);
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NOT_FOUND, text, event_name.c_str());
    return true;
  };
  if ((flags & ZUVO_VCHAN_OPEN_RX_EVENT) &&
      event_missing(rx_event_kind::rx,
                    "Failed to open because the expected RX_EVENT named event does not exist "
                    "(%s)!")) {
    return ZUVO_ERR_NOT_FOUND;
  }
  if ((flags & ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT) &&
      event_missing(rx_event_kind::uchan_rx,
                    "Failed to open because the expected UCHAN_RX_EVENT named event does not "
                    "exist (%s)!")) {
    return ZUVO_ERR_NOT_FOUND;
  }
  if (!is_open(*app)) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "VChan app state is not open (api_open)!");
    return ZUVO_ERR_NOT_READY;
  }
  if ((flags & uchan_weight_flags) && app->num_uchans == 0) return ZUVO_ERR_NOT_SUPPORTED;
  const std::scoped_lock lock{app->mutex};
  return mgmt_vchan_app_vc_open(*app, chan_name, version, flags, cap, callback, context, *handle);
}

eZUVO_ERR zuvo_mgmt_vchan_api_open_reject(uint32_t pri, const char* name, uint32_t reason) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!name) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NULL_POINTER, "VChan name is NULL!");
    return ZUVO_ERR_NULL_POINTER;
  }
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  return mgmt_vchan_app_vc_open_reject(*app, name, reason);
}

eZUVO_ERR zuvo_mgmt_vchan_api_close(uint32_t pri, uint32_t handle, uint32_t close_type,
                                    uint32_t reason) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  sZUVO_VCHAN_CHAN* chan = chan_of_handle(*app, handle, false);
  if (!chan) return ZUVO_ERR_NOT_READY;
  return mgmt_vchan_app_vc_close(*app, chan->index,
                                 close_type == CLOSE_GRACEFUL ? CLOSE_GRACEFUL : CLOSE_NOW, reason);
}

int32_t zuvo_mgmt_vchan_api_get_connect_state(uint32_t pri) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  return app && is_open(*app) ? 1 : 0;
}

// ---- Reliable data

eZUVO_ERR zuvo_mgmt_vchan_api_send_dgram(uint32_t pri, uint32_t handle, const void* buffer,
                                         uint32_t size, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (size == 0) return ZUVO_ERR_INVALID_PARAM;
  if (!buffer) return ZUVO_ERR_NULL_POINTER;
  if (size > vchan_max_dgram_size) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "Datagram is too large to tramsmit (%d bytes)!", size);
    return ZUVO_ERR_INVALID_PARAM;
  }
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, false, status);
  if (!chan) return status;
  if (size > app->max_dgram_size) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "Datagram size is large than the negotiated size (%d bytes)!", size);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!has_name(*chan) || chan->state != ZUVO_VCHAN_CHAN_STATE_OPENED) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "Can NOT send because VChan is not open!");
    return ZUVO_ERR_NOT_READY;
  }
  status = put_dgram(*app, *chan, false, {static_cast<const uint8_t*>(buffer), size}, timeout);
  if (status == ZUVO_ERR_NO_ROOM) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, status, "Send timed out. Tx queue is full (%d=%s).", chan->index,
                       chan->name_copy().c_str());
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_send(uint32_t pri, uint32_t handle, const void* buffer, uint32_t size,
                                   uint32_t* sent, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!buffer || !sent) return ZUVO_ERR_NULL_POINTER;
  *sent = 0;
  if (size == 0) return ZUVO_ERR_INVALID_PARAM;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, false, status);
  if (!chan) return status;
  if (!has_name(*chan) || chan->state != ZUVO_VCHAN_CHAN_STATE_OPENED) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY, "Can NOT send because VChan is not open!");
    return ZUVO_ERR_NOT_READY;
  }
  const uint32_t chunk = app->max_dgram_size;
  if (chunk == 0) return ZUVO_ERR_NOT_READY;
  const byte_view data{static_cast<const uint8_t*>(buffer), size};
  for (uint32_t offset = 0; offset < size; offset += chunk) {
    status = put_dgram(*app, *chan, false, data.subspan(offset, std::min(chunk, size - offset)),
                       timeout);
    if (status != ZUVO_SUCCESS) {
      if (status == ZUVO_ERR_NO_ROOM) {
        ZUVO_LOG_INFO_RC(MGMT_VCHAN, status, "Send timed out.  Tx queue is full (%d=%s).",
                         chan->index, chan->name_copy().c_str());
      }
      break;
    }
    *sent = std::min(size, offset + chunk);
  }
  return *sent > 0 ? ZUVO_SUCCESS : status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv_dgram(uint32_t pri, uint32_t handle, void* buffer, uint32_t size,
                                         uint32_t* received, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!buffer || !received) return ZUVO_ERR_NULL_POINTER;
  if (size == 0) return ZUVO_ERR_INVALID_PARAM;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, false, status);
  if (!chan) return status;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "Can NOT recv datagram because VChan is closed!");
    return ZUVO_ERR_NOT_READY;
  }
  mgmt_vchan_app_drop_partial_rx_dgram(*app, chan->index);
  return take_dgram(*chan, false, {static_cast<uint8_t*>(buffer), size}, *received, timeout);
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv(uint32_t pri, uint32_t handle, void* buffer, uint32_t size,
                                   uint32_t* received, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!buffer || !received) return ZUVO_ERR_NULL_POINTER;
  if (size == 0) return ZUVO_ERR_INVALID_PARAM;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, false, status);
  if (!chan) return status;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "Can NOT recv because VChan is closed (chan=%d)!", chan->index);
    return ZUVO_ERR_NOT_READY;
  }
  *received = 0;
  const byte_span out{static_cast<uint8_t*>(buffer), size};
  uint32_t filled = 0;
  {
    const std::scoped_lock lock{chan->rx_mutex};
    if (chan->remainder_count > 0) {
      const uint32_t taken = std::min(chan->remainder_count, size);
      std::copy_n(chan->remainder.begin() + chan->remainder_offset, taken, out.begin());
      chan->remainder_offset += taken;
      chan->remainder_count -= taken;
      filled = taken;
    }
  }
  clear_event_if_drained(*chan, false);
  sZUVO_PKT_QUEUE& queue = *chan->rx_queue;
  status = ZUVO_SUCCESS;
  while (filled < size) {
    byte_span block;
    uint32_t length = 0;
    status = zuvo_pkt_queue_get_no_copy(queue, timeout, block, length);
    if (status != ZUVO_SUCCESS) {
      if (status == ZUVO_ERR_TIMEOUT) {
        status = ZUVO_ERR_NO_BUFFER;
      } else if (status != ZUVO_ERR_ABORT) {
        ZUVO_LOG_ERROR(MGMT_VCHAN, status, "Failed to de-queue an Rx datagram!");
      }
      break;
    }
    const byte_view dgram = block.subspan(queue.header_room(), length);
    const uint32_t fits = std::min(length, size - filled);
    std::ranges::copy(dgram.first(fits), out.begin() + filled);
    filled += fits;
    if (fits < length) {
      const std::scoped_lock lock{chan->rx_mutex};
      const byte_view rest = dgram.subspan(fits);
      std::ranges::copy(rest, chan->remainder.begin());
      chan->remainder_offset = 0;
      chan->remainder_count = static_cast<uint32_t>(rest.size());
    }
    zuvo_pkt_queue_get_no_copy_done(queue);
    clear_event_if_drained(*chan, false);
  }
  *received = filled;
  return filled > 0 ? ZUVO_SUCCESS : status;
}

namespace {

// A count of what waits on a channel's receive side, with the checks that every such query makes.
template <typename Count>
eZUVO_ERR read_rx_count(uint32_t pri, uint32_t handle, bool unreliable, uint32_t* out,
                        Count count) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!out) return ZUVO_ERR_NULL_POINTER;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, unreliable, status);
  if (!chan) return status;
  *out = count(*chan);
  return ZUVO_SUCCESS;
}

}  // namespace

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
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  sZUVO_VCHAN_CHAN* chan = chan_of_handle(*app, handle, false);
  if (!chan) return ZUVO_ERR_INVALID_PARAM;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    return ZUVO_ERR_NOT_FOUND;
  }
  if (name) {
    const std::string copy = chan->name_copy();
    std::memset(name, 0, vchan_name_size);
    std::ranges::copy(copy, name);
  }
  if (flags) *flags = chan->flags;
  if (state) *state = chan->state;
  const pkt_queue_info tx = zuvo_pkt_queue_get_info(*chan->tx_queue);
  if (tx_dgrams) *tx_dgrams = tx.packets;
  if (tx_bytes) *tx_bytes = tx.bytes;
  if (rx_dgrams) *rx_dgrams = zuvo_pkt_queue_num_pkts(*chan->rx_queue);
  if (rx_bytes) *rx_bytes = get_num_rx_bytes(*chan);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_state_by_name(uint32_t pri, const char* name, uint32_t* state,
                                                uint32_t* handle, uint32_t* cap) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!name || !state || !handle || !cap) return ZUVO_ERR_NULL_POINTER;
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  return mgmt_vchan_app_get_state_by_name(*app, name, *state, *handle, *cap);
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_max_dgram_size(uint32_t pri, uint32_t* size) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!size) return ZUVO_ERR_NULL_POINTER;
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  *size = app->max_dgram_size;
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

namespace {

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
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (flags != 1 && flags != 2 && flags != 4 && flags != 7) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "Chan priority is not valid (0x%2.2X)!",
                   flags);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  sZUVO_VCHAN_CHAN* chan = chan_of_handle(*app, handle, false);
  if (!chan) return ZUVO_ERR_INVALID_PARAM;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    return ZUVO_ERR_NOT_FOUND;
  }
  chan->weight = weight_for(flags, ZUVO_VCHAN_OPEN_PRIO_1, ZUVO_VCHAN_OPEN_PRIO_2);
  return ZUVO_SUCCESS;
}

// ---- Unreliable datagrams

eZUVO_ERR zuvo_mgmt_vchan_api_get_uchan_handle(uint32_t pri, uint32_t handle,
                                               uint32_t* uchan_handle) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!uchan_handle) return ZUVO_ERR_NULL_POINTER;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, false, status);
  if (!chan) return status;
  if (!chan->unreliable) return ZUVO_ERR_NOT_FOUND;
  *uchan_handle = handle | ZUVO_VCHAN_UCHAN_FLAG;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_get_max_udgram_size(uint32_t pri, uint32_t handle, uint32_t* size) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!size) return ZUVO_ERR_NULL_POINTER;
  if (!session_chan(*app, handle, true, status)) return status;
  *size = app->max_udgram_size;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_send_udgram(uint32_t pri, uint32_t handle, const void* buffer,
                                          uint32_t size, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!buffer) return ZUVO_ERR_NULL_POINTER;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, true, status);
  if (!chan) return status;
  if (size > app->max_udgram_size) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM,
                   "Unreliable datagram is too large (size=%d max=%d bytes)!", size,
                   app->max_udgram_size.load());
    return ZUVO_ERR_INVALID_PARAM;
  }
  status = put_dgram(*app, *chan, true, {static_cast<const uint8_t*>(buffer), size}, timeout);
  if (status == ZUVO_ERR_NO_ROOM) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, status, "Unreliable send timed out. Tx queue is full (%d=%s).",
                       chan->index, chan->name_copy().c_str());
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_vchan_api_recv_udgram(uint32_t pri, uint32_t handle, void* buffer,
                                          uint32_t size, uint32_t* received, uint32_t timeout) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (!buffer || !received) return ZUVO_ERR_NULL_POINTER;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, true, status);
  if (!chan) return status;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "Can NOT recv unreliable datagram because chan is closed!");
    return ZUVO_ERR_NOT_READY;
  }
  status = take_dgram(*chan, true, {static_cast<uint8_t*>(buffer), size}, *received, timeout);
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
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  sZUVO_VCHAN_CHAN* chan = session_chan(*app, handle, true, status);
  if (!chan) return status;
  if (tx_count) *tx_count = zuvo_pkt_queue_num_pkts(*chan->u_tx_queue);
  if (rx_count) *rx_count = zuvo_pkt_queue_num_pkts(*chan->u_rx_queue);
  if (dropped) *dropped = chan->u_dropped;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_api_set_uchan_priority(uint32_t pri, uint32_t handle, uint32_t flags) {
  eZUVO_ERR status = ZUVO_SUCCESS;
  sZUVO_VCHAN_APP* app = app_of(pri, status);
  if (!app) return status;
  if (flags != 0x100 && flags != 0x200 && flags != 0x400 && flags != 0x700) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "UChan priority is not valid (0x%2.2X)!",
                   flags);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!is_open(*app)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{app->mutex};
  sZUVO_VCHAN_CHAN* chan = uchan_of(*app, handle);
  if (!chan) return ZUVO_ERR_INVALID_PARAM;
  if (!has_name(*chan) || chan->state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    return ZUVO_ERR_NOT_FOUND;
  }
  chan->u_weight = weight_for(flags, ZUVO_VCHAN_OPEN_UCHAN_PRIO_1, ZUVO_VCHAN_OPEN_UCHAN_PRIO_2);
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
