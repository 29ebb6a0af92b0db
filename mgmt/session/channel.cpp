// The way up: from INIT to an active session. channel_teardown.cpp has the way down.
#include "mgmt/session/channel.h"

#include "config/env.h"
#include "mgmt/session/callbacks.h"
#include "mgmt/trace_route.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko::sess {
namespace {

constexpr uint32_t session_type_zarko = 0;

constexpr auto no_cause = ZUVO_DISCONNECT_CAUSE_NONE;
constexpr auto cause_media_timeout = ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_MEDIA_OPEN_TIMEOUT;
constexpr auto cause_transport_timeout = ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_OPEN_TIMEOUT;
constexpr auto cause_transport_lost = ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_LOST;

bool ends_signalling(eZUVO_MGMT_SESS_EVENT event) {
  return event >= EVENT_SSIG_OPEN_TIMEOUT && event <= EVENT_SSIG_LOST;
}

// A gateway closes the channel without a word when the offer lacks the one cipher that it speaks.
eZUVO_DISCONNECT_CAUSE cause_of_signalling_timeout(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  if (ctxt->local_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption.aes_128_gcm.supported)
    return no_cause;
  ZUVO_LOG_CRITICAL(
      MGMT_SESS, ZUVO_SUCCESS,
      "SIGNALING_CHANNEL: AES-GCM-128 encryption is disabled.  It is possible that the channel was closed by Security Gateway (PRI: %d)",
      pri);
  return ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_CLOSED_AES_DISABLED;
}

}  // namespace

bool sZUVO_MGMT_SESS_CHAN::claim(session_cback cback) {
  if (claimed_.exchange(true)) return false;
  reporter_.set(std::move(cback));
  return true;
}

void sZUVO_MGMT_SESS_CHAN::serve(session_cback cback) {
  reporter_.set(std::move(cback));
  end_is_awaited_ = true;
}

void sZUVO_MGMT_SESS_CHAN::process(const sZUVO_MGMT_SESS_MSG& message) {
  dispatch(message);
  for (; !own_posts_.empty(); own_posts_.pop_front()) dispatch(own_posts_.front());
}

void sZUVO_MGMT_SESS_CHAN::dispatch(const sZUVO_MGMT_SESS_MSG& message) {
  // Signalling says once that it is gone. Whatever the state makes of that, teardown must not wait
  // to hear it again.
  if (ends_signalling(message.event)) session_.signalling = part_state::down;

  switch (state_) {
    case chan_state::INIT: return init_processing(message);
    case chan_state::SIGNALING_CHANNEL: return signaling_channel_processing(message);
    case chan_state::OPEN_ZARKO: return open_zarko_processing(message);
    case chan_state::OPEN_MEDIA: return open_media_processing(message);
    case chan_state::OPEN: return open_processing(message);
    case chan_state::TEARDOWN: return teardown_processing(message);
  }
}

// ---- The states

void sZUVO_MGMT_SESS_CHAN::init_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_CLIENT_OPEN: return open_signalling();
    case EVENT_SSIG_OPEN:
      ZUVO_LOG_DETAIL(MGMT_SESS, "INIT: transition 2 to OPEN_ZARKO");
      session_.peer_initiated = true;
      return open_transport();
    case EVENT_RESET:
    case EVENT_SSIG_OPEN_TIMEOUT:
    case EVENT_SSIG_OPEN_INVALID:
      return tear_down("INIT: transition 8 into TEARDOWN", reset_by(message));
    default:
      ZUVO_LOG_DETAIL(MGMT_SESS, "INIT: unknown event type %d received (PRI: %d)", message.event,
                      pri_);
  }
}

void sZUVO_MGMT_SESS_CHAN::signaling_channel_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_SSIG_OPEN:
      log_transition("SIGNALING_CHANNEL: transition 3 into OPEN_ZARKO");
      return open_transport();
    case EVENT_SSIG_OPEN_INVALID:
      return tear_down("SIGNALING_CHANNEL: transition 16 into TEARDOWN",
                       {ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID});
    case EVENT_RESET:
      return tear_down("SIGNALING_CHANNEL: transition 20 into TEARDOWN", reset_by(message));
    default:
      if (!ends_signalling(message.event)) return;
      tear_down("SIGNALING_CHANNEL: transition 16 into TEARDOWN",
                {ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, cause_of_signalling_timeout(pri_)});
  }
}

void sZUVO_MGMT_SESS_CHAN::open_zarko_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_ZARKO_DATA_OPEN:
      log_transition("OPEN_ZARKO: transition 10 into OPEN_MEDIA");
      session_.transport = part_state::open;
      state_ = chan_state::OPEN_MEDIA;
      open_mgr_chans();
      return check_all_open();
    case EVENT_ZARKO_DATA_OPEN_TIMEOUT:
      session_.transport = part_state::down;
      return tear_down(
          "OPEN_ZARKO: transition 49 into TEARDOWN",
          if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, no_cause, cause_transport_timeout}));
    case EVENT_SSIG_CLOSED:
      if (session_.peer_initiated)
        return tear_down("OPEN_ZARKO: transition 11 into TEARDOWN",
                         {ZUVO_MGMT_SYS_SESS_EVENT_LOST, message.cause});
      return tear_down("OPEN_ZARKO: transition 11 into TEARDOWN",
                       {ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT});
    case EVENT_RESET:
      return tear_down("OPEN_ZARKO: transition 9 into TEARDOWN", if_ours(reset_by(message)));
    default:
      if (ends_signalling(message.event))
        tear_down("OPEN_ZARKO: transition 12 into TEARDOWN",
                  if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT}));
  }
}

void sZUVO_MGMT_SESS_CHAN::open_media_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_RESET:
      return tear_down("OPEN_MEDIA: transition 21 into TEARDOWN", if_ours(reset_by(message)));
    case EVENT_SSIG_CLOSED:
    case EVENT_ZARKO_DATA_CLOSED:
      return tear_down("OPEN_MEDIA: transition 15 into TEARDOWN",
                       if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, message.cause}));
    case EVENT_ZARKO_DATA_LOST:
      session_.transport = part_state::down;
      return tear_down(
          "OPEN_MEDIA: transition 50 into TEARDOWN",
          if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, no_cause, cause_transport_lost}));
    default: break;
  }
  if (ends_signalling(message.event))
    return tear_down("OPEN_MEDIA: transition 14 into TEARDOWN",
                     if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT}));
  if (const auto* manager = manager_with(&manager_traits::open_timeout, message.event)) {
    return manager_timed_out(*manager);
  }
  if (const auto* manager = manager_with(&manager_traits::open, message.event)) {
    ZUVO_LOG_DETAIL(MGMT_SESS, "OPEN_MEDIA: transition 7 (%s) into OPEN_MEDIA (PRI: %d)",
                    event_name(message.event), pri_);
    if (state_of(*manager) == part_state::opening) state_of(*manager) = part_state::open;
    check_all_open();
  }
}

void sZUVO_MGMT_SESS_CHAN::open_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_RESET: return tear_down("OPEN: transition 22 into TEARDOWN", reset_by(message));
    case EVENT_SSIG_CLOSED:
    case EVENT_ZARKO_DATA_CLOSED:
      return tear_down("OPEN: transition 18 into TEARDOWN",
                       {ZUVO_MGMT_SYS_SESS_EVENT_CLOSED, message.cause});
    case EVENT_ZARKO_DATA_LOST:
    case EVENT_ZARKO_DATA_RESET:
      session_.transport = part_state::down;
      return tear_down("OPEN: transition 51 into TEARDOWN",
                       {ZUVO_MGMT_SYS_SESS_EVENT_LOST, no_cause, cause_transport_lost});
    default: break;
  }
  if (ends_signalling(message.event))
    return tear_down("OPEN: transition 17 into TEARDOWN", {ZUVO_MGMT_SYS_SESS_EVENT_LOST});
  if (message.event == EVENT_STANDBY_REQUEST || is_standby_response(message.event)) {
    return process_standby_event(message);
  }
  switch (substate_) {
    case open_substate::INACTIVE: return open_inactive_processing(message.event);
    case open_substate::ZARKO_DATA_ACTIVATION:
      return open_data_activation_processing(message.event);
    case open_substate::MEDIA_ACTIVATION: return open_media_activation_processing(message.event);
    case open_substate::ACTIVE: return;
  }
}

// ---- Within OPEN. A call that fails here does so because the peer has just gone, and the event
// that says so is on its way: the failure is only logged.

void sZUVO_MGMT_SESS_CHAN::open_inactive_processing(eZUVO_MGMT_SESS_EVENT event) {
  if (event != EVENT_ACTIVATE) return;
  ZUVO_LOG_DETAIL(MGMT_SESS,
                  "OPEN.INACTIVE: transition 38 into OPEN.ZARKO_DATA_ACTIVATION (PRI: %d)", pri_);
  substate_ = open_substate::ZARKO_DATA_ACTIVATION;
  if (const eZUVO_ERR status = components_.transport.activate(pri_); status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_zarko_data_activate(%d) failed", __func__,
                   pri_);
  }
}

void sZUVO_MGMT_SESS_CHAN::open_data_activation_processing(eZUVO_MGMT_SESS_EVENT event) {
  if (event != EVENT_ZARKO_DATA_ACTIVE) return;
  ZUVO_LOG_DETAIL(MGMT_SESS,
                  "OPEN.ZARKO_DATA_ACTIVATION: transition 40 into OPEN.MEDIA_ACTIVATION (PRI: %d)",
                  pri_);
  session_.transport = part_state::active;
  substate_ = open_substate::MEDIA_ACTIVATION;
  activate_media_mgr_chans();
  check_all_active();
}

void sZUVO_MGMT_SESS_CHAN::open_media_activation_processing(eZUVO_MGMT_SESS_EVENT event) {
  const manager_traits* manager = manager_with(&manager_traits::active, event);
  if (!manager) return;
  ZUVO_LOG_DETAIL(MGMT_SESS,
                  "OPEN.MEDIA_ACTIVATION: transition 41 (%s) into OPEN.MEDIA_ACTIVATION (PRI: %d)",
                  event_name(event), pri_);
  if (state_of(*manager) == part_state::open) state_of(*manager) = part_state::active;
  check_all_active();
}

void sZUVO_MGMT_SESS_CHAN::process_standby_event(const sZUVO_MGMT_SESS_MSG& message) {
  std::optional<uint32_t> settled;
  if (message.event == EVENT_STANDBY_REQUEST) {
    ZUVO_LOG_DETAIL(MGMT_SESS, "OPEN: standby message received (PRI: %d) (mask: 0x%x)", pri_,
                    message.standby_mask);
    settled = session_.standby.process_standby_request(components_, message.standby_mask);
  } else {
    ZUVO_LOG_DETAIL(MGMT_SESS,
                    "OPEN: standby on/off response message (event type: %d) received (PRI: %d)%s",
                    message.event, pri_, zuvo_device_is_client ? "" : " - ignored on host");
    if (zuvo_device_is_client)
      settled = session_.standby.process_standby_response(components_, message.event);
  }
  // This one event carries the standby state in place of a cause.
  if (settled)
    reporter_.report(pri_, ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED,
                     eZUVO_DISCONNECT_CAUSE{*settled});
}

// ---- The steps

void sZUVO_MGMT_SESS_CHAN::open_signalling() {
  ZUVO_ASSERT(env_enum("zarko.session_type") == session_type_zarko);
  ZUVO_LOG_INFO(MGMT_SESS, "Zarko session type (PRI: %d)", pri_);
  ZUVO_LOG_DETAIL(MGMT_SESS, "INIT: transition 1 to SIGNALING_CHANNEL (PRI: %d)", pri_);
  end_is_awaited_ = true;
  session_.signalling = part_state::opening;
  state_ = chan_state::SIGNALING_CHANNEL;
  const eZUVO_ERR status =
      components_.signalling.client_open(pri_, mgmt_sess_zuvo_ssig_cback, nullptr);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_ssig_client_open(%d) failed", __func__, pri_);
    post_to_self(EVENT_SSIG_OPEN_INVALID);
  }
}

// After a failure the transport still counts as up, so that the teardown releases its socket.
void sZUVO_MGMT_SESS_CHAN::open_transport() {
  session_.signalling = part_state::open;
  session_.transport = part_state::opening;
  const eZUVO_ERR status =
      components_.transport.open(pri_, mgmt_sess_zuvo_zarko_data_cback, nullptr);
  if (status == ZUVO_SUCCESS) {
    state_ = chan_state::OPEN_ZARKO;
    return;
  }
  ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_zarko_data_open(%d) failed", __func__, pri_);
  post_to_self(EVENT_RESET, status == ZUVO_ERR_ABORT
                                ? ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ENCRYPTION_MISMATCH
                                : cause_transport_timeout);
}

void sZUVO_MGMT_SESS_CHAN::open_mgr_chans() {
  const interop_ctxt negotiated = negotiated_capabilities(pri_);
  for (const manager_traits& manager : all_managers) {
    const media_manager_row* row = row_of(components_, manager.id);
    if (!row || !manager.negotiated(negotiated)) continue;
    state_of(manager) = part_state::opening;
    if (const eZUVO_ERR status = row->open(pri_, manager_cback(manager.id));
        status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_%s_open(%d) failed", __func__, manager.name,
                     pri_);
      return post_to_self(manager.open_timeout);
    }
  }
}

void sZUVO_MGMT_SESS_CHAN::manager_timed_out(const manager_traits& manager) {
  const bool is_vchan = manager.id == media_manager::vchan;
  ZUVO_LOG_DETAIL(MGMT_SESS, "OPEN_MEDIA: transition 13 into TEARDOWN (%s) (PRI: %d)",
                  is_vchan ? "EVENT_VHCAN_OPEN_TIMEOUT" : event_name(manager.open_timeout), pri_);
  state_of(manager) = part_state::down;
  enter_teardown(if_ours({ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, no_cause,
                          is_vchan ? no_cause : cause_media_timeout}));
}

void sZUVO_MGMT_SESS_CHAN::check_all_open() {
  if (any_manager_is(part_state::opening)) return;
  log_transition("OPEN_MEDIA: transition 5 into OPEN");
  end_is_awaited_ = true;
  substate_ = open_substate::INACTIVE;
  state_ = chan_state::OPEN;
  reporter_.report(pri_, ZUVO_MGMT_SYS_SESS_EVENT_OPEN);
}

void sZUVO_MGMT_SESS_CHAN::activate_media_mgr_chans() {
  for (const manager_traits& manager : all_managers) {
    if (state_of(manager) != part_state::open) continue;
    if (const eZUVO_ERR status = row_of(components_, manager.id)->activate(pri_);
        status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_%s_activate(%d) failed", __func__,
                     manager.name, pri_);
    }
  }
}

void sZUVO_MGMT_SESS_CHAN::check_all_active() {
  if (any_manager_is(part_state::open)) return;
  ZUVO_LOG_DETAIL(MGMT_SESS, "OPEN.MEDIA_ACTIVATION: transition 34 into OPEN.ACTIVE (PRI: %d)",
                  pri_);
  if (zuvo_device_is_client) {
    if (const eZUVO_ERR status = components_.transport.notify_peer(pri_); status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_SESS, status, "%s: zuvo_mgmt_zarko_data_notify_peer(%d) failed", __func__,
                     pri_);
    }
  }
  substate_ = open_substate::ACTIVE;
  reporter_.report(pri_, ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE);
  zuvo_mgmt_trace_route_start();
}

void sZUVO_MGMT_SESS_CHAN::log_transition(const char* transition) const {
  ZUVO_LOG_DETAIL(MGMT_SESS, "%s (PRI: %d)", transition, pri_);
}

void sZUVO_MGMT_SESS_CHAN::post_to_self(eZUVO_MGMT_SESS_EVENT event, eZUVO_DISCONNECT_CAUSE cause) {
  own_posts_.push_back({event, pri_, cause});
}

bool sZUVO_MGMT_SESS_CHAN::any_manager_is(part_state state) const {
  return std::ranges::count(session_.managers, state) > 0;
}

}  // namespace zarko::sess
