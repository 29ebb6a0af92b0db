// The channel's state machine, which follows the session:
//
//   INIT --both control channels open--> OPEN <--activate, deactivate--> ACTIVE
//   any --reset, or a control channel lost--> RESET --both closed and the codec idle--> INIT
//
// Runs on "mgmt_img".
#include "imaging/channel.h"

#include "imaging/codec/codec.h"
#include "imaging/control/dispatch.h"
#include "pri/pri.h"

namespace zarko::img {
namespace {

using channel = sZUVO_MGMT_IMG_CHAN;
using message = sZUVO_MGMT_IMG_MSG;

// ---- Steps

control_user& user_of(channel& chan, const message& msg) {
  return msg.code <= EVENT_FCC_RX_DATA ? chan.fcc : chan.ufcc;
}

void reset_video(channel& chan) { chan.codec->codec_reset(reset_reason::close); }

bool is_down(const channel& chan) {
  return chan.fcc.is_closed() && chan.ufcc.is_closed() && chan.codec->state() == CODEC_DISABLED;
}

// Says whether the channel has reached INIT.
bool settle(channel& chan) {
  chan.display_connected = false;
  const bool down = is_down(chan);
  if (down) chan.codec->session_ended();
  chan.state = down ? MGMT_IMG_CHAN_STATE_INIT : MGMT_IMG_CHAN_STATE_RESET;
  return down;
}

void finish_reset_if_down(channel& chan) {
  if (settle(chan)) chan.raise(ZUVO_MGMT_IMG_EVENT_RESET);
}

void close(channel& chan, const char* state_name) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "%s: Transition 2 into INIT, PRI %u", state_name, only_pri);
  if (chan.state == MGMT_IMG_CHAN_STATE_ACTIVE || chan.codec->state() != CODEC_DISABLED) {
    reset_video(chan);
  }
  chan.fcc.disconnect();
  chan.ufcc.disconnect();
  finish_reset_if_down(chan);
}

void lose_fcc(channel& chan) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "ACTIVE: Transition 3 into INIT, PRI %u", only_pri);
  reset_video(chan);
  chan.fcc.note_closed();
  settle(chan);
  chan.raise(ZUVO_MGMT_IMG_EVENT_CHAN_LOST);
}

void lose_ufcc(channel& chan) {
  chan.ufcc.note_closed();
  settle(chan);
}

void mgmt_img_negotiate_video(channel& chan) {
  constexpr const char* peers[] = {"Halvi", "Orsen", "Software-based"};
  const video_options options =
      read_video_options(negotiated_capabilities(only_pri).video_interop_ctxt);
  ZUVO_LOG_INFO(MGMT_IMG, "Peer is %s. Using video encoding protocol %u.",
                peers[options.protocol - 1], options.protocol);
  if (options.protocol == protocol_software) {
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "img_cache_negotiated = %d, temporal_slice_img_cache_negotiated = %d.",
                    options.tiles.supported, options.temporal_caching);
  }
  chan.video_protocol = options.protocol;
  chan.codec->set_video_options(options);
}

void activate(channel& chan) {
  ZUVO_LOG_INFO(MGMT_IMG, "OPEN: Transition 3 into ACTIVE, PRI %u", only_pri);
  chan.state = MGMT_IMG_CHAN_STATE_ACTIVE;
  chan.codec->session_activated();
  mgmt_img_negotiate_video(chan);
  if (chan.video_protocol == protocol_software || chan.display_connected) chan.codec->start();
  chan.raise(ZUVO_MGMT_IMG_EVENT_ACTIVE);
}

void standby_on(channel& chan) {
  ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: Transition to STANDBY_ON state, PRI %u", only_pri);
  chan.codec->await_standby(standby_wait::on);
  if (const eZUVO_ERR status = chan.codec->codec_reset(reset_reason::pause)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "ACTIVE: mgmt_img_codec_reset failed (EVENT_STANDBY_ON)!");
    chan.codec->await_standby(standby_wait::none);
    mgmt_img_send_standby_apdu(chan, STANDBY_REPLY_STANDBY_OFF);
  }
}

// ---- States

eZUVO_ERR init_state(channel& chan, const message& msg) {
  switch (msg.code) {
    case EVENT_RESET: close(chan, "INIT"); break;
    case EVENT_OPEN:
      chan.codec->session_opened();
      chan.fcc.connect();
      chan.ufcc.connect();
      break;
    case EVENT_FCC_OPEN:
    case EVENT_UFCC_OPEN:
      if (user_of(chan, msg).note_open() && chan.fcc.is_open() && chan.ufcc.is_open()) {
        ZUVO_LOG_INFO(MGMT_IMG, "INIT: Transition into OPEN, PRI %u", only_pri);
        chan.state = MGMT_IMG_CHAN_STATE_OPEN;
        chan.raise(ZUVO_MGMT_IMG_EVENT_OPEN);
      }
      break;
    case EVENT_FCC_OPEN_TIMEOUT:
    case EVENT_UFCC_OPEN_TIMEOUT:
    case EVENT_FCC_RESET:
    case EVENT_UFCC_RESET:
      // The launch cannot succeed, and no reset follows this report.
      if (user_of(chan, msg).note_closed()) {
        chan.fcc.disconnect();
        chan.ufcc.disconnect();
        chan.raise(ZUVO_MGMT_IMG_EVENT_OPEN_TIMEOUT);
      }
      break;
    case EVENT_FCC_RX_DATA:
      ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "INIT: Received FCC data. (Unhandled case)");
      mgmt_img_fcc_msg_process(chan, apdu_use::discard);
      break;
    case EVENT_UFCC_RX_DATA:
      ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_SUCCESS, "INIT: Received UFCC data. (Unhandled case)");
      mgmt_img_ufcc_msg_process(chan, apdu_use::discard);
      break;
    default: break;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR open_state(channel& chan, const message& msg) {
  switch (msg.code) {
    case EVENT_RESET: close(chan, "OPEN"); break;
    case EVENT_ACTIVATE: activate(chan); break;
    case EVENT_FCC_RX_DATA: mgmt_img_fcc_msg_process(chan, apdu_use::handle); break;
    case EVENT_UFCC_RX_DATA:
      ZUVO_LOG_DETAIL(MGMT_IMG, "OPEN: Received UFCC data. (Unhandled case)");
      mgmt_img_ufcc_msg_process(chan, apdu_use::discard);
      break;
    case EVENT_FCC_OPEN_TIMEOUT:
    case EVENT_FCC_RESET: lose_fcc(chan); break;
    case EVENT_UFCC_OPEN_TIMEOUT:
    case EVENT_UFCC_RESET:
      ZUVO_LOG_DETAIL(MGMT_IMG, "OPEN: UFCC reset or open_timeout PRI %u", only_pri);
      lose_ufcc(chan);
      break;
    case EVENT_DDC_DISPLAY_CONNECTED:
      ZUVO_LOG_INFO(MGMT_IMG, "OPEN: EVENT_DDC_DISPLAY_CONNECTED");
      chan.display_connected = true;
      break;
    default: break;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR report_failure(eZUVO_ERR status, const char* control_channel) {
  if (status == ZUVO_SUCCESS) return status;
  ZUVO_LOG_ERROR(MGMT_IMG, status, "ACTIVE: Failed to process %s message, PRI %u!", control_channel,
                 only_pri);
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR active_state(channel& chan, const message& msg) {
  codec& codec = *chan.codec;
  switch (msg.code) {
    case EVENT_RESET: close(chan, "ACTIVE"); break;
    case EVENT_FCC_RX_DATA:
      return report_failure(mgmt_img_fcc_msg_process(chan, apdu_use::handle), "FCC");
    case EVENT_UFCC_RX_DATA:
      return report_failure(mgmt_img_ufcc_msg_process(chan, apdu_use::handle), "UFCC");
    case EVENT_FCC_RESET: lose_fcc(chan); break;
    case EVENT_UFCC_RESET:
      ZUVO_LOG_DETAIL(MGMT_IMG, "ACTIVE: UFCC reset, PRI %u", only_pri);
      lose_ufcc(chan);
      break;
    case EVENT_DEACTIVATE:
      ZUVO_LOG_DETAIL(MGMT_IMG, "ACTIVE: Transition 11 to OPEN, PRI %u", only_pri);
      reset_video(chan);
      chan.state = MGMT_IMG_CHAN_STATE_OPEN;
      chan.raise(ZUVO_MGMT_IMG_EVENT_DEACTIVATED);
      break;
    case EVENT_PAUSE:
      ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: Transition to PAUSE, PRI %u", only_pri);
      codec.reset_or_log(reset_reason::pause, "ACTIVE: mgmt_img_codec_reset failed (EVENT_PAUSE)!");
      break;
    case EVENT_RESUME:
      ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: Transition into RESUME, PRI %u", only_pri);
      mgmt_img_negotiate_video(chan);
      codec.start();
      break;
    case EVENT_STANDBY_ON: standby_on(chan); break;
    case EVENT_STANDBY_OFF:
      ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: Transition into STANDBY_OFF state, PRI %u", only_pri);
      mgmt_img_negotiate_video(chan);
      codec.start();
      codec.await_standby(standby_wait::off);
      break;
    case EVENT_POST_RESET:
      codec.reset_or_log(reset_reason::restart, "ACTIVE: mgmt_img_codec_reset failed!");
      break;
    // A software peer follows the TOPOLOGY APDU instead of the monitors.
    case EVENT_DDC_DISPLAY_CONNECTED:
      ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: EVENT_DDC_DISPLAY_CONNECTED");
      if (chan.video_protocol != protocol_software) codec.display_connected();
      break;
    case EVENT_DDC_DISPLAY_DISCONNECTED:
      ZUVO_LOG_INFO(MGMT_IMG, "ACTIVE: EVENT_DDC_DISPLAY_DISCONNECTED");
      if (chan.video_protocol != protocol_software) codec.restart_for_displays();
      break;
    default: codec.handle_active_event(msg);
  }
  return ZUVO_SUCCESS;
}

// Control-channel data is left unread: closing the channel drops it.
eZUVO_ERR reset_state(channel& chan, const message& msg) {
  switch (msg.code) {
    case EVENT_RESET: close(chan, "RESET"); return ZUVO_SUCCESS;
    case EVENT_FCC_OPEN_TIMEOUT:
    case EVENT_FCC_RESET:
      ZUVO_LOG_DETAIL(MGMT_IMG, "RESET: FCC reset, PRI %u", only_pri);
      reset_video(chan);
      chan.fcc.note_closed();
      break;
    case EVENT_UFCC_OPEN_TIMEOUT:
    case EVENT_UFCC_RESET:
      ZUVO_LOG_DETAIL(MGMT_IMG, "RESET: UFCC reset, PRI %u", only_pri);
      chan.ufcc.note_closed();
      break;
    case SLICE_READY_EVENT:
    case EVENT_DECODER_THREAD_DONE:
      if (chan.codec->state() == CODEC_RUNNING) reset_video(chan);
      break;
    default: return ZUVO_SUCCESS;
  }
  finish_reset_if_down(chan);
  return ZUVO_SUCCESS;
}

struct state_row {
  const char* name;
  eZUVO_ERR (*handler)(channel&, const message&);
  std::optional<eZUVO_MGMT_IMG_MSG_EVENT> unlogged;
};

state_row row_of(eZUVO_MGMT_IMG_CHAN_STATE state) {
  switch (state) {
    case MGMT_IMG_CHAN_STATE_OPEN: return {"OPEN", open_state};
    case MGMT_IMG_CHAN_STATE_ACTIVE: return {"ACTIVE", active_state, EVENT_UFCC_RX_DATA};
    case MGMT_IMG_CHAN_STATE_RESET: return {"RESET", reset_state, EVENT_UFCC_RX_DATA};
    case MGMT_IMG_CHAN_STATE_INIT: break;
  }
  return {"INIT", init_state, EVENT_LOG_TIMER_EXPIRY};
}

}  // namespace

eZUVO_ERR mgmt_img_execute_chan_fsm(channel& chan, const message& msg) {
  const state_row state = row_of(chan.state);
  if (!is_frequent(msg.code) && msg.code != state.unlogged) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "%s: handle message %u", state.name, msg.code);
  }
  chan.codec->handle_event(msg);
  return state.handler(chan, msg);
}

}  // namespace zarko::img
