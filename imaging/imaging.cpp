// The imaging manager's front end and its thread.
#include "imaging/imaging.h"

#include "config/env.h"
#include "decoder/decoder.h"
#include "imaging/codec/client_codec.h"
#include "imaging/codec/host_codec.h"
#include "imaging/control/dispatch.h"
#include "imaging/settings.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"

namespace zarko {

using namespace img;

namespace {

constexpr uint32_t client_thread_priority = 15;
constexpr uint32_t host_thread_priority = 5;
constexpr uint32_t log_period_seconds = 30;
constexpr uint32_t perf_period_seconds = 1;

constexpr uint32_t codec_poll_ms = 100;
// At 100 ms a poll, a pause waits up to 200 * 100 ms = 20 s, and a resume up to 150 * 100 ms = 15
// s.
constexpr uint32_t pause_polls = 200;
constexpr uint32_t resume_polls = 150;

// The one manager of the process. The channel and the codec are made at start-up; the hooks, the
// teardown query and the callbacks have working defaults before that.
struct sZUVO_MGMT_IMG_MGR {
  // The default answers "no", so that the query can be called without a null check.
  bool (*in_teardown)() = [] { return false; };
  std::shared_ptr<soft_img_hooks> hooks = std::make_shared<soft_img_hooks>();
  topology_callbacks callbacks;

  std::optional<sZUVO_MGMT_IMG_CHAN> chan;
  // Owned here; the channel holds only a plain pointer to it.
  std::unique_ptr<img::codec> codec;
  vtimer_ptr log_timer;
  vtimer_ptr perf_timer;
  // True while an EVENT_PUSH_TOPOLOGY is in the queue, so that a burst of layout changes costs one
  // message. This bounds what is posted beyond the queue's capacity.
  std::atomic<bool> topology_push_posted{false};
  // Atomic because the public operations read it on their callers' threads.
  std::atomic<bool> initialized{false};
};

immortal<sZUVO_MGMT_IMG_MGR> mgr;

// Valid only once mgmt_img_chan_init has filled the optional, which is not checked here. The
// public operations that use it go through check_initialized first.
sZUVO_MGMT_IMG_CHAN& chan() { return *mgr->chan; }

// ---- The thread

void apply_setting(uint32_t selector, uint32_t value) {
  ZUVO_LOG_DETAIL(MGMT_IMG,
                  "Processing environment update message: parameter(%d) has new value %d.",
                  selector, value);
  // The order of the two tests matters: the setting is applied whatever the channel's state, and
  // only the reset below depends on ACTIVE.
  if (!mgmt_img_apply_image_config(*mgr->hooks, selector, value) ||
      chan().state != MGMT_IMG_CHAN_STATE_ACTIVE) {
    return;
  }
  // Only queues EVENT_POST_RESET, which this same thread takes up after the current message, so
  // success means no more than that there was room. It must not wait for room, because the thread
  // that empties the queue would then be waiting for itself.
  if (const eZUVO_ERR status = zuvo_mgmt_img_reset_host_portal_codecs(0)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "ERROR: zuvo_mgmt_img_reset_host_portal_codecs failed!");
  } else {
    ZUVO_LOG_DETAIL(MGMT_IMG, "ERROR: zuvo_mgmt_img_reset_host_portal_codecs succeeded.");
  }
}

// Deals with the messages that concern the manager as a whole and leaves the rest to the channel's
// state machine.
eZUVO_ERR mgmt_img_execute_master_fsm(const sZUVO_MGMT_IMG_MSG& message) {
  switch (message.code) {
    case EVENT_ENV_UPDATE:
      apply_setting(message.word, static_cast<uint32_t>(message.value));
      return ZUVO_SUCCESS;
    case EVENT_TX_TIMER_EXPIRY:
      ZUVO_LOG_INFO_RC(MGMT_IMG, ZUVO_ERR_FAILURE, "Imaging Timer expiry.");
      if (const eZUVO_ERR status = zuvo_mgmt_img_reset_host_portal_codecs(0)) {
        ZUVO_LOG_ERROR(MGMT_IMG, status, "ERROR: zuvo_mgmt_img_reset_host_portal_codecs failed!");
      }
      return ZUVO_SUCCESS;
    case EVENT_ORSEN5500: mgr->hooks->soft_img_decoder_msg(message.value); return ZUVO_SUCCESS;
    // Cleared before the push is handled. A layout set during the handling then posts a message of
    // its own; if the flag were cleared afterwards, that change could go unnoticed until the next
    // one.
    case EVENT_PUSH_TOPOLOGY: mgr->topology_push_posted = false; [[fallthrough]];
    default: return mgmt_img_execute_chan_fsm(chan(), message);
  }
}

// Takes messages one at a time for the life of the process. A message that fails is logged and
// does not stop the loop.
[[noreturn]] void mgmt_img_thread_entry() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "Main imaging thread started!");
  for (;;) {
    const sZUVO_MGMT_IMG_MSG message = chan().events.get();
    // These two are not in is_frequent, but are left out of this log as well.
    if (!is_frequent(message.code) && message.code != EVENT_LOG_TIMER_EXPIRY &&
        message.code != EVENT_UFCC_RX_DATA) {
      ZUVO_LOG_DETAIL(MGMT_IMG, "img thread got msg 0x%x!", message.code);
    }
    if (const eZUVO_ERR status = mgmt_img_execute_master_fsm(message)) {
      ZUVO_LOG_ERROR(MGMT_IMG, status, "ERROR: mgmt_img_execute_master_fsm failed!");
    }
  }
}

// ---- Start-up

void start_timer(vtimer_ptr& timer, const char* name, uint32_t seconds,
                 eZUVO_MGMT_IMG_MSG_EVENT code) {
  const uint32_t ticks = zuvo_vtimer_time_to_ticks({.seconds = seconds});
  // Captures the code by value, since the timer fires long after this function has returned. If
  // the queue is full, the expiry is logged and dropped; the callback does not wait.
  const auto expired = [code] { chan().events.put_or_log({code}); };
  if (const eZUVO_ERR status = zuvo_vtimer_create(timer, {name, expired, ticks, ticks, true})) {
    ZUVO_LOG_CRITICAL(MGMT_IMG, status, "ERROR: Cannot create timer: %s!", name);
    ZUVO_FATAL();
  }
}

// Uses chan(), so it may be registered only after the channel has been made, as mgmt_img_chan_init
// does.
void mgmt_img_mtu_cback(uint32_t /*pri*/, uint32_t payload_size) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "Setting MTU size to %d", payload_size);
  chan().mtu = payload_size;
}

// The client's monitors change at the host application's word, whose thread must not be kept
// waiting through the DDC manager's; the host role's change at the peer's.
void mgmt_zuvo_img_ddc_cback(uint32_t /*pri*/, uint32_t mask, uint32_t display) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "(ddc_cback): event mask: 0x%x, display: %d", mask, display);
  // Clears each bit that it forwards, so what is left in the mask at the end is what nobody
  // handled. A mask with both display bits and one other queues CONNECTED, then DISCONNECTED, and
  // logs the other.
  const auto forward = [&mask](uint32_t bit, eZUVO_MGMT_IMG_MSG_EVENT code, const char* name) {
    if (!(mask & bit)) return;
    mask &= ~bit;
    ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_zuvo_img_ddc_cback: queuing EVENT_DDC_DISPLAY_%s [pri=%d]",
                    name, only_pri);
    if (zuvo_device_is_client) {
      chan().events.post({code});
    } else {
      chan().events.put_waiting({code});
    }
  };
  forward(ddc_event_display_connected, EVENT_DDC_DISPLAY_CONNECTED, "CONNECTED");
  forward(ddc_event_display_disconnected, EVENT_DDC_DISPLAY_DISCONNECTED, "DISCONNECTED");
  if (mask != 0) ZUVO_LOG_DETAIL(MGMT_IMG, "(ddc_cback): UNPROCESSED EVENTS: 0x%x!", mask);
}

eZUVO_ERR mgmt_img_chan_init(img_transport& transport, uint32_t decoder_threads) {
  // The channel comes first because either codec's constructor takes it; the channel gets its
  // pointer back to the codec afterwards.
  mgr->chan.emplace(transport, *mgr->hooks, mgr->in_teardown);
  if (zuvo_device_is_client) {
    mgr->codec = std::make_unique<client_codec>(chan(), decoder_threads);
  } else {
    mgr->codec = std::make_unique<host_codec>(chan(), mgr->callbacks);
  }
  chan().codec = mgr->codec.get();

  // A failed registration is logged and start-up goes on, whereas a codec that fails to initialize
  // ends it.
  if (const eZUVO_ERR status = transport.set_mtu_callback(mgmt_img_mtu_cback)) {
    ZUVO_LOG_CRITICAL(MGMT_IMG, status,
                      "Failed zarko data manager event mtu registration, IMG channel handle: %u!",
                      only_pri);
  }
  if (const eZUVO_ERR status = mgr->codec->codec_init()) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "Failed to initalize ZARKO imaging service layer.");
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

// Passes the status through, so that callers can return it directly. `with` and `manager` only
// complete the log text, as in "Cannot register callback with environment manager!".
eZUVO_ERR check_registration(eZUVO_ERR status, const char* with, const char* manager) {
  if (status == ZUVO_SUCCESS) return status;
  ZUVO_LOG_ERROR(MGMT_IMG, status, "Cannot register %s %s manager!", with, manager);
  ZUVO_LOG_ERROR(MGMT_IMG, status, "ERROR: Could not register with the %s manager!", manager);
  return status;
}

// ---- The checks of the public operations

eZUVO_ERR check_initialized(const char* manager = "Imaging") {
  if (mgr->initialized) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_READY, "ERROR: %s manager is not initialized!", manager);
  return ZUVO_ERR_NOT_READY;
}

// Looks at initialization first, so an early call gets NOT_READY even if its PRI is out of range
// as well.
eZUVO_ERR check_pri(const char* operation, uint32_t pri) {
  if (const eZUVO_ERR status = check_initialized("IMG")) return status;
  if (pri < zuvo_pri_get_max_supported()) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_INVALID_PARAM, "%s: PRI exceeds max allowed PRI.", operation);
  return ZUVO_ERR_INVALID_PARAM;
}

// Like check_pri, but the bound is the constant max_pris and not the number of PRIs that is
// supported at run time.
eZUVO_ERR check_channel(uint32_t channel) {
  if (const eZUVO_ERR status = check_initialized()) return status;
  if (channel < max_pris) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_INVALID_PARAM, "ERROR: IMG channel %u > %d!", channel,
                 max_pris);
  return ZUVO_ERR_INVALID_PARAM;
}

eZUVO_ERR check_state(eZUVO_MGMT_IMG_CHAN_STATE needed, const char* action) {
  // Read once, so that the state in the log is the one that was tested.
  const eZUVO_MGMT_IMG_CHAN_STATE state = chan().state;
  if (state == needed) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_READY, "ERROR: Cannot %s channel %u in %d state!", action,
                 only_pri, state);
  return ZUVO_ERR_NOT_READY;
}

eZUVO_ERR check_codec_valid() {
  if (const eZUVO_ERR status = check_initialized()) return status;
  // Any state but CODEC_INVALID will do; the codec need not be running.
  if (mgr->codec->state() != CODEC_INVALID) return ZUVO_SUCCESS;
  ZUVO_LOG_INFO(MGMT_IMG, "Unable to retrieve encoder configuration in state %u!", CODEC_INVALID);
  return ZUVO_ERR_NOT_READY;
}

// ---- Steps of the public operations

eZUVO_ERR put_named(eZUVO_MGMT_IMG_MSG_EVENT code, const char* name) {
  if (chan().events.try_put({code})) return ZUVO_SUCCESS;
  ZUVO_LOG_CRITICAL(MGMT_IMG, ZUVO_ERR_TIMEOUT,
                    "ERROR: zuvo_msg_queue_put failed on %s for PRI %u!", name, only_pri);
  return ZUVO_ERR_FAILURE;
}

eZUVO_ERR put_if_active(uint32_t channel, eZUVO_MGMT_IMG_MSG_EVENT code) {
  if (const eZUVO_ERR status = check_channel(channel)) return status;
  // On a channel that is not active there is nothing to notify, which counts as success. The
  // caller cannot tell from the status whether a message was queued.
  return chan().state == MGMT_IMG_CHAN_STATE_ACTIVE ? chan().events.put_or_log({code})
                                                    : ZUVO_SUCCESS;
}

void note_features(const video_options& options) {
  chan().selective_ack = options.selective_ack;
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "zuvo_mgmt_img_open: SACK capability %s. Pseudo Reliable Retransmit Request Feature (Seletive ACK) is %s.",
      options.selective_ack ? "detected" : "not detected",
      options.selective_ack ? "ACTIVE" : "INACTIVE");

  // Takes the flag by reference, as an atomic cannot be copied. Pause, resume and standby read
  // these flags later on their callers' threads.
  const auto note = [](std::atomic<bool>& flag, bool supported, const char* feature) {
    flag = supported;
    ZUVO_LOG_INFO(MGMT_IMG, "%s is %s", feature, supported ? "supported." : "not supported!");
  };
  note(chan().power_saving_supported, options.power_saving, "Monitor power saving mode");
  note(chan().standby_supported, options.standby, "Monitor standby mode");
  note(chan().user_config_supported, options.user_config, "User extended configuration");
}

// True when the request is to be dropped, that is, the opposite of `supported`. The callers then
// return success, so an unsupported feature is no error.
bool ignored_unless(bool supported, const char* request, const char* feature) {
  if (!supported) {
    ZUVO_LOG_INFO(MGMT_IMG, "Ignoring request to %s: Monitor %s feature is not supported!", request,
                  feature);
  }
  return !supported;
}

eZUVO_ERR refuse_codec_state(const char* action) {
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_READY, "ERROR: Cannot %s channel %u in %d codec state!",
                 action, only_pri, mgr->codec->state());
  return ZUVO_ERR_NOT_READY;
}

}  // namespace

// ---- Start-up

void zuvo_mgmt_img_set_teardown_query(bool (*in_teardown)()) { mgr->in_teardown = in_teardown; }

void zuvo_mgmt_img_set_host_hooks(std::shared_ptr<soft_img_hooks> hooks) {
  // The channel is built on *mgr->hooks, so replacing the hooks afterwards could leave it with an
  // object that is gone. Null is refused because the hooks are called without a check.
  ZUVO_ASSERT(hooks && !mgr->chan);
  mgr->hooks = std::move(hooks);
}

eZUVO_ERR zuvo_mgmt_img_init() {
  return zuvo_mgmt_img_init(media_img_transport(), default_decoder_threads());
}

eZUVO_ERR zuvo_mgmt_img_init(img_transport& transport, uint32_t decoder_threads) {
  // Tests the channel and not `initialized`, which is set only near the end of start-up.
  if (mgr->chan) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_READY, "ERROR: Imaging manager is already initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  init_interop_ctxt();
  // Must come before the thread and the timers, since both reach for the channel's queue through
  // chan().
  if (const eZUVO_ERR status = mgmt_img_chan_init(transport, decoder_threads)) return status;
  zuvo_rtos_thread_create(
      {.name = "mgmt_img",
       .priority = zuvo_device_is_client ? client_thread_priority : host_thread_priority,
       .entry = mgmt_img_thread_entry});
  start_timer(mgr->log_timer, "imaging_log_timer", log_period_seconds, EVENT_LOG_TIMER_EXPIRY);
  // Only an encoder has a use for it.
  if (!zuvo_device_is_client) {
    start_timer(mgr->perf_timer, "imaging_perf_timer", perf_period_seconds,
                EVENT_PERF_TIMER_EXPIRY);
  }
  // From here on the public operations are let through. It is set before the callbacks are
  // registered, so code that runs because of them finds the manager ready.
  mgr->initialized = true;

  // std::ref is needed because bind_front would otherwise store a copy of the queue, and the
  // events have to reach the one that the thread reads.
  const auto env_cback = std::bind_front(mgmt_zuvo_img_env_cback, std::ref(chan().events));
  if (const eZUVO_ERR status = check_registration(zuvo_mgmt_env_register_event_cback(env_cback),
                                                  "callback with", "environment")) {
    return status;
  }
  return check_registration(zuvo_mgmt_ddc_register_img_cback(mgmt_zuvo_img_ddc_cback), "with",
                            "DDC");
}

// ---- The session manager's calls

eZUVO_ERR zuvo_mgmt_img_open(uint32_t pri, session_cback cback) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  note_features(read_video_options(negotiated_capabilities(pri).video_interop_ctxt));
  // Stored before EVENT_OPEN is queued, so that the callback is in place when the thread handles
  // the message.
  chan().session.set(std::move(cback));
  if (chan().state != MGMT_IMG_CHAN_STATE_INIT) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_READY, "ERROR: IMG channel %u is already opened!", pri);
    return ZUVO_ERR_NOT_READY;
  }
  return chan().events.put_or_log({EVENT_OPEN});
}

// Open needs the INIT state, activate needs OPEN and deactivate needs ACTIVE. Each call only
// queues its event, so success does not mean that the state has moved on yet, and a next call made
// too early gets NOT_READY.
eZUVO_ERR zuvo_mgmt_img_activate(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_OPEN, "activate for")) return status;
  return chan().events.put_or_log({EVENT_ACTIVATE});
}

eZUVO_ERR zuvo_mgmt_img_deactivate(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_ACTIVE, "deactivate for")) {
    return status;
  }
  return put_named(EVENT_DEACTIVATE, "EVENT_DEACTIVATE ");
}

// Flushing a full queue to make room would lose the very messages that the teardown waits for.
eZUVO_ERR zuvo_mgmt_img_reset(uint32_t pri) {
  // No state is asked for, so a reset is accepted at any point after start-up. It is posted beyond
  // the queue's capacity and so cannot fail for lack of room.
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  chan().events.post({EVENT_RESET});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_img_request_standby(standby_request request) {
  if (const eZUVO_ERR status = check_initialized()) return status;
  if (!zuvo_device_is_client) {
    ZUVO_LOG_ERROR(
        MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
        "zuvo_mgmt_img_request_standby: Host cannot send standby request. Doing nothing...");
    return ZUVO_ERR_NOT_READY;
  }
  const video_capabilities video = negotiated_capabilities(only_pri).video_interop_ctxt;
  // Reads the negotiated capabilities themselves, not the flag that note_features sets at open.
  if (!video.enabled() || !read_video_options(video).standby) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NOT_SUPPORTED,
                   "send_standby_req_apdu: Standby Mode is not negotiated by the peer.");
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  // Sent at once on the caller's thread, not through the queue. The cast checks nothing; a value
  // out of range is refused by the function called here.
  return mgmt_img_send_standby_apdu(chan(), standby_req_value{static_cast<uint32_t>(request)});
}

// ---- The host application's displays

// "mgmt_img" may be waiting for this very thread to repaint.
eZUVO_ERR zuvo_mgmt_img_set_topology(std::span<const sZUVO_DISPLAY_TOPOLOGY> displays) {
  if (const eZUVO_ERR status = check_initialized()) return status;
  // The message carries no layout, so the layout has to be stored before the message is posted.
  chan().topology.set(displays, chan().video_protocol != protocol_software);
  // exchange returns the old value, so only the call that turns the flag from false to true posts.
  // Three calls before the thread gets to the message leave one message in the queue.
  if (!mgr->topology_push_posted.exchange(true)) chan().events.post({EVENT_PUSH_TOPOLOGY});
  return ZUVO_SUCCESS;
}

// ---- Turning the picture off and on

eZUVO_ERR zuvo_mgmt_img_pause(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  // Comes before the state check: without power saving, a pause succeeds and does nothing in any
  // channel state.
  if (ignored_unless(chan().power_saving_supported, "pause", "power saving")) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_ACTIVE, "pause")) return status;

  // Reads the codec's state anew at each call, as it changes on another thread during the wait.
  // The wait blocks the caller, so this must not run on "mgmt_img", where it would hold up the
  // queue.
  const auto running = [] { return mgr->codec->state() == CODEC_RUNNING; };
  if (!running()) {
    ZUVO_LOG_INFO(MGMT_IMG, "Waiting for the codec to be running before pausing imaging ...");
    for (uint32_t poll = 0; poll < pause_polls && !running(); ++poll) {
      // Asked before each sleep, so a teardown ends the wait after about one poll and not after
      // the full 20 s.
      if (mgr->in_teardown()) {
        ZUVO_LOG_CRITICAL(MGMT_IMG, ZUVO_ERR_NOT_READY,
                          "zuvo_mgmt_img_pause: Detected System teardown, ending pause.");
        return ZUVO_ERR_NOT_READY;
      }
      zuvo_rtos_thread_sleep(codec_poll_ms);
    }
    ZUVO_LOG_INFO(MGMT_IMG, "Finished waiting for the codec to running before pausing imaging");
    // The loop ends either because the codec runs or because the polls are used up; this tells
    // which.
    if (!running()) return refuse_codec_state("pause");
  }
  return put_named(EVENT_PAUSE, "EVENT_PAUSE");
}

eZUVO_ERR zuvo_mgmt_img_resume(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (ignored_unless(chan().power_saving_supported, "resume", "power saving")) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_ACTIVE, "resume")) return status;

  // A pause returns as soon as its event is queued, so a resume right after it can find the codec
  // not yet disabled. Hence the wait for CODEC_DISABLED, the counterpart of the wait for
  // CODEC_RUNNING in pause.
  const auto disabled = [] { return mgr->codec->state() == CODEC_DISABLED; };
  if (!disabled()) {
    ZUVO_LOG_INFO(MGMT_IMG, "Waiting for the codec to be disabled before resuming imaging ...");
    for (uint32_t poll = 0; poll < resume_polls && !disabled(); ++poll) {
      zuvo_rtos_thread_sleep(codec_poll_ms);
    }
    ZUVO_LOG_INFO(MGMT_IMG,
                  "Finished waiting for the codec to be disabled before resuming imaging");
    if (!disabled()) return refuse_codec_state("resume");
  }
  return put_named(EVENT_RESUME, "EVENT_RESUME");
}

eZUVO_ERR zuvo_mgmt_img_standby_on(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (ignored_unless(chan().standby_supported, "turn standby on", "standby")) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_ACTIVE, "turn standby on for")) {
    return status;
  }
  // Unlike a pause, this does not wait for the codec to reach a certain state; the event is queued
  // at once.
  return put_named(EVENT_STANDBY_ON, "EVENT_STANDBY_ON");
}

eZUVO_ERR zuvo_mgmt_img_standby_off(uint32_t pri) {
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (ignored_unless(chan().standby_supported, "turn standby off", "standby")) return ZUVO_SUCCESS;
  if (const eZUVO_ERR status = check_state(MGMT_IMG_CHAN_STATE_ACTIVE, "turn standby off for")) {
    return status;
  }
  return put_named(EVENT_STANDBY_OFF, "EVENT_STANDBY_OFF");
}

// ---- For the host role's encoder and display front end

eZUVO_ERR zuvo_mgmt_img_register_event_cback(uint32_t pri, uint32_t slot, img_event_cback cback) {
  // Needs an initialized manager, so callbacks are registered after the host codec has been given
  // mgr->callbacks.
  if (const eZUVO_ERR status = check_pri(__func__, pri)) return status;
  if (!cback) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_NULL_POINTER,
                   "zuvo_mgmt_img_register_event_cback: Icallback routine is NULL!");
    return ZUVO_ERR_NULL_POINTER;
  }
  // Slots count from 0, so slot_count itself is already out of range.
  if (slot >= topology_callbacks::slot_count) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_register_event_cback: event number is too big!");
    return ZUVO_ERR_INVALID_PARAM;
  }
  mgr->callbacks.set(slot, std::move(cback));
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_img_post_active_event(uint32_t channel) {
  return put_if_active(channel, EVENT_ACTIVE_NOTIFY);
}

eZUVO_ERR zuvo_mgmt_img_reset_host_portal_codecs(uint32_t channel) {
  return put_if_active(channel, EVENT_POST_RESET);
}

eZUVO_ERR zuvo_mgmt_img_get_primary_display(uint32_t display, sZUVO_DISPLAY_TOPOLOGY& rectangle,
                                            bool& is_primary) {
  // Set before the hook is asked, so that the answer is defined on failure too; `rectangle` is
  // then left alone.
  is_primary = false;
  host_display found;
  if (const eZUVO_ERR status = mgr->hooks->soft_img_get_display_info(display, found)) return status;
  rectangle = found.rectangle;
  // The primary display is the one at the origin. An empty rectangle, which stands for no display,
  // also lies at 0,0, hence the test of the size: 1920x1080 at 0,0 is primary, the same at 1920,0
  // is not, and neither is 0x0 at 0,0.
  is_primary = rectangle.x == 0 && rectangle.y == 0 && rectangle.width > 0 && rectangle.height > 0;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_img_rcv_orsen5500_event(uint64_t argument) {
  if (const eZUVO_ERR status = check_initialized()) return status;
  // The argument travels in the message's 64-bit `value`, and the thread hands it to
  // soft_img_decoder_msg unchanged.
  return chan().events.put_or_log({.code = EVENT_ORSEN5500, .value = argument});
}

eZUVO_ERR zuvo_mgmt_img_orsen5500_forced_update_event() {
  if (const eZUVO_ERR status = check_initialized()) return status;
  return chan().events.put_or_log({EVENT_ORSEN5500_FORCED_UPDATE});
}

eZUVO_ERR zuvo_mgmt_img_orsen5500_get_encoder_cfg(parameter_block& block) {
  if (const eZUVO_ERR status = check_codec_valid()) return status;
  // Called right here on the caller's thread; this is one of the hooks that have to allow for any
  // thread.
  block = mgr->hooks->soft_img_encoder_parameters();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_img_orsen5500_get_quality_range(quality_range& minimum,
                                                    quality_range& maximum) {
  if (const eZUVO_ERR status = check_codec_valid()) return status;
  // Both ranges are the full span of qualities, whatever is configured at the moment.
  minimum = maximum = {lowest_quality, highest_quality};
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_img_statistics_get(uint32_t channel, sZUVO_MGMT_IMG_STATS& statistics) {
  if (const eZUVO_ERR status = check_channel(channel)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "zuvo_mgmt_img_statistics_get could not get channel pointer");
    return status;
  }
  // check_channel has seen the manager initialized, which happens only after the codec has been
  // made, so the pointer is not null here.
  statistics = mgr->codec->statistics();
  return ZUVO_SUCCESS;
}

}  // namespace zarko
