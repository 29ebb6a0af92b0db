// The way down: TEARDOWN, and how it is entered and left.
#include <utility>

#include "mgmt/session/channel.h"
#include "runtime/event_log.h"

namespace zarko::sess {

sZUVO_MGMT_SESS_CHAN::ending sZUVO_MGMT_SESS_CHAN::reset_by(const sZUVO_MGMT_SESS_MSG& message) {
  return {ZUVO_MGMT_SYS_SESS_EVENT_RESET, message.cause, message.cause};
}

// Nobody has heard of a peer's session before it is open, so nobody hears of its end.
sZUVO_MGMT_SESS_CHAN::ending sZUVO_MGMT_SESS_CHAN::if_ours(ending end) const {
  if (session_.peer_initiated) end.event = 0;
  return end;
}

void sZUVO_MGMT_SESS_CHAN::tear_down(const char* transition, ending end) {
  log_transition(transition);
  enter_teardown(end);
}

void sZUVO_MGMT_SESS_CHAN::enter_teardown(ending end) {
  session_.end = end;
  state_ = chan_state::TEARDOWN;
  reset_mgr_chans();
  if (all_down()) {
    ZUVO_LOG_DETAIL(MGMT_SESS, "No controlled manager channels reset, queuing EVENT_TEARDOWN_DONE");
    post_to_self(EVENT_TEARDOWN_DONE);
  }
}

// A part that refuses its reset will not report one either, so it counts as down.
void sZUVO_MGMT_SESS_CHAN::reset_mgr_chans() {
  const auto check = [this](const char* name, part_state& state, eZUVO_ERR status) {
    if (status == ZUVO_SUCCESS) return;
    ZUVO_LOG_ERROR(MGMT_SESS, status, "reset_mgr_chans: zuvo_mgmt_%s_reset(%d) failed", name, pri_);
    state = part_state::down;
  };

  if (session_.transport != part_state::down) {
    check("zarko_data", session_.transport,
          components_.transport.reset(pri_, session_.end.reset_cause));
  }
  // Signalling outlives the transport, whose own BYE is to reach the peer first.
  if (session_.transport == part_state::down) reset_signalling();

  for (const manager_traits& manager : all_managers) {
    if (state_of(manager) == part_state::down) continue;
    check(manager.name, state_of(manager), row_of(components_, manager.id)->reset(pri_));
  }
}

// Signalling refuses when it has just ended by itself; its closing event is then on its way.
void sZUVO_MGMT_SESS_CHAN::reset_signalling() {
  if (session_.signalling == part_state::down) return;
  const eZUVO_ERR status = components_.signalling.reset(pri_, session_.end.reset_cause);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_DETAIL_RC(MGMT_SESS, status,
                       "zuvo_mgmt_ssig_reset called when channel is in invalid state, (PRI: %d)",
                       pri_);
  }
}

void sZUVO_MGMT_SESS_CHAN::teardown_processing(const sZUVO_MGMT_SESS_MSG& message) {
  switch (message.event) {
    case EVENT_TEARDOWN_DONE: return finish_teardown();
    case EVENT_SSIG_OPEN_TIMEOUT: log_transition("TEARDOWN: transition 23 into TEARDOWN"); break;
    case EVENT_SSIG_OPEN_INVALID: log_transition("TEARDOWN: transition 25 into TEARDOWN"); break;
    case EVENT_SSIG_LOST: log_transition("TEARDOWN: transition 27 into TEARDOWN"); break;
    case EVENT_SSIG_CLOSED: log_transition("TEARDOWN: transition 28 into TEARDOWN"); break;
    case EVENT_SSIG_RESET: log_transition("TEARDOWN: transition 29 into TEARDOWN"); break;
    case EVENT_ZARKO_DATA_RESET:
    case EVENT_ZARKO_DATA_CLOSED:
    case EVENT_ZARKO_DATA_LOST:
    case EVENT_ZARKO_DATA_OPEN_TIMEOUT: transport_went_down(); break;
    default: manager_went_down(message.event);
  }
  log_parts_still_up();
  if (all_down()) post_to_self(EVENT_TEARDOWN_DONE);
}

void sZUVO_MGMT_SESS_CHAN::transport_went_down() {
  log_transition("TEARDOWN: transition 33 into TEARDOWN");
  if (std::exchange(session_.transport, part_state::down) != part_state::down) reset_signalling();
}

void sZUVO_MGMT_SESS_CHAN::manager_went_down(eZUVO_MGMT_SESS_EVENT event) {
  const manager_traits* manager = manager_with(
      &manager_traits::reset, event == EVENT_VCHAN_OPEN_TIMEOUT ? EVENT_VCHAN_RESET : event);
  if (!manager) return;
  ZUVO_LOG_DETAIL(MGMT_SESS, "TEARDOWN: transition 30 (%s) into TEARDOWN (PRI: %d)",
                  event_name(event), pri_);
  state_of(*manager) = part_state::down;
}

bool sZUVO_MGMT_SESS_CHAN::all_down() const {
  const auto is_down = [](part_state state) { return state == part_state::down; };
  return is_down(session_.signalling) && is_down(session_.transport) &&
         std::ranges::all_of(session_.managers, is_down);
}

void sZUVO_MGMT_SESS_CHAN::log_parts_still_up() const {
  const auto log_if_up = [this](part_state state, const char* name) {
    if (state != part_state::down)
      ZUVO_LOG_DETAIL(MGMT_SESS, "TEARDOWN: %s not reset (PRI: %d)", name, pri_);
  };
  log_if_up(session_.signalling, "SSIG channel");
  log_if_up(session_.transport, "Zarko data channel");
  for (const manager_traits& manager : all_managers) {
    log_if_up(session_.managers[index_of(manager.id)], manager.channel_name);
  }
}

// The slot is free before anyone hears of it, so whoever hears may open the next session.
void sZUVO_MGMT_SESS_CHAN::finish_teardown() {
  log_transition("TEARDOWN: transition 19 into INIT");
  components_.transport.log_frame_stats();
  // A session that ended before its media opened never reset the transport.
  components_.transport.release_connection();
  const ending end = std::exchange(session_, {}).end;
  substate_ = open_substate::INACTIVE;
  state_ = chan_state::INIT;
  if (!end_is_awaited_.exchange(false)) return;
  claimed_ = false;
  if (end.event) reporter_.report(pri_, end.event, end.cause);
}

}  // namespace zarko::sess
