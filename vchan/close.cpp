// Closing a channel.
//
// A graceful close lets the transmit queue drain, exchanges CLOSE_REQ and CLOSE_ACK, and ends each
// side once its received data has been read; a 10 ms timer, whose ticks "mgmt_vchan" turns into
// one step per closing slot, drives it while any channel closes. CLOSE_NOW drops both queues at
// once and tells the peer. Either way the close completion clears the slot and raises CLOSED.
//
// Everything here runs under the application mutex; the timer callback only posts a tick. A slot
// counts in `closing_count` from its graceful start to its end, whichever way it ends, and the
// timer stops when the count reaches 0.
#include "runtime/event_log.h"
#include "vchan/app.h"

namespace zarko {
namespace {

void leave_closing(sZUVO_VCHAN_APP& app, sZUVO_VCHAN_CHAN& chan) {
  if (!chan.counted_closing) return;
  chan.counted_closing = false;
  if (app.closing_count.fetch_sub(1) == 1) zuvo_rtos_timer_deactivate(*app.close_timer);
}

void enter_closing(sZUVO_VCHAN_APP& app, sZUVO_VCHAN_CHAN& chan) {
  if (!chan.counted_closing) {
    chan.counted_closing = true;
    ++app.closing_count;
  }
  start_close_timer(app);
}

bool receive_data_waiting(sZUVO_VCHAN_CHAN& chan) { return get_num_rx_bytes(chan) > 0; }
bool transmit_queue_empty(sZUVO_VCHAN_CHAN& chan) {
  return zuvo_pkt_queue_num_pkts(*chan.tx_queue) == 0;
}

// Both queues dropped, as CLOSE_NOW does.
void drop_everything(sZUVO_VCHAN_CHAN& chan) { flush_chan_queues(chan, chan.unreliable); }

}  // namespace

void start_close_timer(sZUVO_VCHAN_APP& app) {
  if (!zuvo_rtos_timer_get_info(*app.close_timer).active) {
    zuvo_rtos_timer_activate(*app.close_timer);
  }
}

eZUVO_ERR mgmt_vchan_app_vc_close(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t close_type,
                                  uint32_t reason) {
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  if (chan.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_INFO(MGMT_VCHAN, "Close API called while channel is already closed! (chan=%d)", index);
    return ZUVO_SUCCESS;
  }
  if (close_type == CLOSE_GRACEFUL) {
    if (chan.state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND) {
      ZUVO_LOG_INFO(MGMT_VCHAN,
                    "Close API called while channel is being closed gracefully! (chan=%d)", index);
      return ZUVO_SUCCESS;
    }
    ZUVO_LOG_DETAIL(MGMT_VCHAN, "closing chan %d (type=CLOSE_GRACEFUL) ...", index);
    set_chan_state(chan, ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
    chan.close_state = ZUVO_VCHAN_CLOSE_EMPTY_TXQ;
    chan.close_reason = reason;
    chan.closed_by_peer = false;
    enter_closing(app, chan);
    return ZUVO_SUCCESS;
  }
  chan.state = ZUVO_VCHAN_CHAN_STATE_NOT_FOUND;
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "closing chan %d (type=CLOSE_NOW) ...", index);
  drop_everything(chan);
  // Before the peer has named its slot, it finds the channel by its name.
  if (send_apdu(app, ZUVO_VCHAN_APDU_CLOSE_NOW, chan.name_copy(), reason, chan.peer_index) !=
      ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Failed to send CLOSE_NOW APDU (%s)!",
                   chan.name_copy().c_str());
    return ZUVO_ERR_FAILURE;
  }
  chan.close_reason = reason;
  chan.closed_by_peer = false;
  return mgmt_vchan_app_close_chan(app, index, false, false);
}

void chan_close_timer_expiry(sZUVO_VCHAN_APP& app) {
  if (app.close_tick_pending.exchange(true)) return;
  if (!app.post_close_tick || !app.post_close_tick(app.pri)) app.close_tick_pending = false;
}

void mgmt_vchan_app_close_tick(sZUVO_VCHAN_APP& app) {
  for (uint32_t i = 0; i < app.num_chans; ++i) {
    if (app.chans[i].state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND) {
      mgmt_vchan_app_check_closing_chan(app, i);
    }
  }
}

void mgmt_vchan_app_check_closing_chan(sZUVO_VCHAN_APP& app, uint32_t index) {
  const std::scoped_lock lock{app.mutex};
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  if (chan.state != ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND) return;
  switch (chan.close_state) {
    case ZUVO_VCHAN_CLOSE_EMPTY_TXQ:
      if (!transmit_queue_empty(chan) || !chan.peer_known) return;
      if (chan.close_req_while_emptying) {
        // The peer closes too and waits for our answer; ours goes once our data has been read.
        chan.close_state = ZUVO_VCHAN_CLOSE_BY_PEER;
        chan.closed_by_peer = true;
        return;
      }
      chan.close_state = ZUVO_VCHAN_CLOSE_WAIT_ACK;
      if (send_apdu(app, ZUVO_VCHAN_APDU_CLOSE_REQ, chan.name_copy(), chan.close_reason,
                    chan.peer_index) != ZUVO_SUCCESS) {
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Failed to send close request (%s)!",
                       chan.name_copy().c_str());
      }
      return;
    case ZUVO_VCHAN_CLOSE_WAIT_ACK: return;
    case ZUVO_VCHAN_CLOSE_ACKED:
      if (!receive_data_waiting(chan) && transmit_queue_empty(chan)) {
        mgmt_vchan_app_close_chan(app, index, false, true);
      }
      return;
    case ZUVO_VCHAN_CLOSE_BY_PEER:
      if (transmit_queue_empty(chan) && !receive_data_waiting(chan)) {
        mgmt_vchan_app_close_chan(app, index, true, true);
      }
      return;
    default:
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "check_closing_chan: unknown close state! Changing state to IDLE.");
      chan.close_state = ZUVO_VCHAN_CLOSE_IDLE;
      return;
  }
}

void process_close_request_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received request to close chan %s (chan=%d reason=0x%8.8X)",
                  apdu.name.c_str(), apdu.chan, apdu.data);
  if (apdu.chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received CLOSE_REQ APDU with invalid chan handle (name=%s chan=%d)!",
                   apdu.name.c_str(), apdu.chan);
    return;
  }
  sZUVO_VCHAN_CHAN& chan = app.chans[apdu.chan];
  const std::string name = chan.name_copy();
  if (name != apdu.name) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "received CLOSE_REQ APDU with unexpected chan handle (chan=%d got=%s expected=%s)!",
        apdu.chan, apdu.name.c_str(), name.c_str());
    return;
  }
  const uint32_t state = chan.state;
  if (state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "received CLOSE_REQ APDU while channel is invalid state (chan=%d name=%s state=%d)!",
        apdu.chan, name.c_str(), state);
    return;
  }
  if (state == ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND) {
    switch (chan.close_state) {
      case ZUVO_VCHAN_CLOSE_EMPTY_TXQ:
        ZUVO_LOG_DETAIL(MGMT_VCHAN, "received unexpected CLOSE_REQ while emptying txQ (chan=%d)!",
                        apdu.chan);
        chan.close_req_while_emptying = true;
        return;
      case ZUVO_VCHAN_CLOSE_WAIT_ACK:
        ZUVO_LOG_DETAIL(MGMT_VCHAN,
                        "received unexpected CLOSE_REQ while waiting for CLOSE_ACK (chan=%d)!",
                        apdu.chan);
        if (send_apdu(app, ZUVO_VCHAN_APDU_CLOSE_ACK, name, chan.close_reason, chan.peer_index) !=
            ZUVO_SUCCESS) {
          ZUVO_LOG_ERROR(
              MGMT_VCHAN, ZUVO_ERR_FAILURE,
              "Failed to send CLOSE_ACK after receving an unexpected CLOSE_REQ while waiting for a CLOSE_ACK (chan=%d)!",
              apdu.chan);
        }
        return;
      default:
        ZUVO_LOG_ERROR(
            MGMT_VCHAN, ZUVO_SUCCESS,
            "Received unexpected CLOSE_REQ APDU while closing channel (chan=%d name=%s close_state=%d)!",
            apdu.chan, name.c_str(), chan.close_state.load());
        return;
    }
  }
  if (state != ZUVO_VCHAN_CHAN_STATE_PEER_OPEN && state != ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN &&
      state != ZUVO_VCHAN_CHAN_STATE_OPENED) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_ERR_NOT_SUPPORTED,
        "received CLOSE_REQ APDU while channel is in unknown state (chan=%d name=%s state=%d)!",
        apdu.chan, name.c_str(), state);
  }
  set_chan_state(chan, ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND);
  // The peer could only name our slot because it knows it; so it knows ours.
  chan.peer_known = true;
  const uint32_t handle = chan.handle;
  notify_via_chan_cback_directly(app, apdu.chan, ZUVO_VCHAN_EVENT_CLOSE_PENDING, {1, apdu.data});
  if (chan.state != ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND || chan.handle != handle) return;
  chan.close_state = ZUVO_VCHAN_CLOSE_BY_PEER;
  chan.close_reason = apdu.data;
  chan.closed_by_peer = true;
  enter_closing(app, chan);
}

void process_close_ack_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received CLOSE_ACK APDU: chan=%d name=%s reason=0x%8.8X", apdu.chan,
                  apdu.name.c_str(), apdu.data);
  if (apdu.chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received CLOSE_ACK APDU with invalid chan handle (name=%s chan=%d)!",
                   apdu.name.c_str(), apdu.chan);
    return;
  }
  sZUVO_VCHAN_CHAN& chan = app.chans[apdu.chan];
  const std::string name = chan.name_copy();
  if (name != apdu.name) {
    ZUVO_LOG_DETAIL(
        MGMT_VCHAN,
        "received CLOSE_ACK APDU with unexpected chan name (chan=%d got=%s expected=%s)! Chan may have been closed",
        apdu.chan, apdu.name.c_str(), name.c_str());
    return;
  }
  if (chan.state != ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "received CLOSE_ACK APDU while channel is invalid state (chan=%d name=%s state=%d)!",
        apdu.chan, name.c_str(), chan.state.load());
    return;
  }
  chan.close_state = ZUVO_VCHAN_CLOSE_ACKED;
  chan.close_reason = apdu.data;
  chan.closed_by_peer = false;
}

void process_close_now_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "Received CLOSE_NOW APDU: chan=%d name=%s reason=0x%8.8X", apdu.chan,
                  apdu.name.c_str(), apdu.data);
  if (apdu.chan >= app.num_chans) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                   "received CLOSE_NOW APDU with invalid chan handle (name=%s chan=%d)!",
                   apdu.name.c_str(), apdu.chan);
    return;
  }
  uint32_t index = apdu.chan;
  if (const std::string name = app.chans[index].name_copy(); name != apdu.name) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "Warning: Received CLOSE_NOW APDU with unexpected chan handle (chan=%d got=%s expected=%s)!",
        apdu.chan, apdu.name.c_str(), name.c_str());
    std::optional<uint32_t> named;
    for (uint32_t i = 0; i < app.num_chans && !named; ++i) {
      if (app.chans[i].has_name(apdu.name)) named = i;
    }
    if (!named) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                     "    Dropping the rxed CLOSE_NOW APDU with invalid handle=%d name=%s!",
                     apdu.chan, apdu.name.c_str());
      return;
    }
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "    Closing channel with handle=%d name=%s instead!",
                   *named, apdu.name.c_str());
    index = *named;
  }
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  if (chan.state == ZUVO_VCHAN_CHAN_STATE_NOT_FOUND) {
    ZUVO_LOG_ERROR(
        MGMT_VCHAN, ZUVO_SUCCESS,
        "received CLOSE_NOW APDU while channel is invalid state (chan=%d name=%s state=%d)!", index,
        apdu.name.c_str(), chan.state.load());
    return;
  }
  chan.state = ZUVO_VCHAN_CHAN_STATE_NOT_FOUND;
  drop_everything(chan);
  chan.close_reason = apdu.data;
  chan.closed_by_peer = true;
  mgmt_vchan_app_close_chan(app, index, false, false);
}

eZUVO_ERR mgmt_vchan_app_close_chan(sZUVO_VCHAN_APP& app, uint32_t index, bool send_ack,
                                    bool graceful) {
  sZUVO_VCHAN_CHAN& chan = app.chans[index];
  const std::string name = chan.name_copy();
  const bool was_unreliable = chan.unreliable;
  const uint32_t peer_index = chan.peer_index;
  const std::array<uint32_t, 2> data{chan.closed_by_peer ? 1u : 0u, chan.close_reason};

  chan.state = ZUVO_VCHAN_CHAN_STATE_NOT_FOUND;
  chan.set_name({});
  chan.close_state = ZUVO_VCHAN_CLOSE_IDLE;
  chan.close_req_while_emptying = false;
  chan.unreliable = false;
  chan.u_dropped = 0;
  chan.u_seq_num = 0;
  flush_partial_rx_dgram_buf(chan);
  leave_closing(app, chan);
  if (graceful) {
    zuvo_pkt_queue_flush(*chan.rx_queue);
    if (was_unreliable) zuvo_pkt_queue_flush(*chan.u_rx_queue);
  }
  if (send_ack &&
      send_apdu(app, ZUVO_VCHAN_APDU_CLOSE_ACK, name, data[1], peer_index) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "Failed to send CLOSE_ACK (%s)!", name.c_str());
  }
  notify_via_chan_cback_directly(app, index, ZUVO_VCHAN_EVENT_CLOSED, data);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
