// The session manager reports a closing event once, with its channel already back in INIT. So every
// state takes every closing event, whatever else came in the same wait: one that was missed would
// leave TEARDOWN waiting for ever.
//
// A user's disconnect (or Exit, which asks for one) ends a session that is up. It does not replace
// the end of a session that the server closed or that was lost: a host may well leave as soon as it
// hears of that end, and the notice and the cause are then still to come. So a disconnect that
// comes with a closing event in the same wait is answered by that event's teardown; and one that
// reached the session manager after it had begun to end the session for its own reason is not what
// ended it either, as the closing event that it reports then shows: a reset that it was asked for
// is always reported as RESET.
#include "mgmt/system/top_level_fsm.h"

#include <string>
#include <utility>

#include "mgmt/session/session_manager.h"
#include "mgmt/system/connect.h"
#include "mgmt/system/events.h"
#include "mgmt/system/messages.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/rtos.h"

namespace zarko::sys {
namespace {

enum class top_state {
  SESSION_CONNECT_PROMPT,
  SESSION_LAUNCH,
  OSD_DEACTIVATION,
  SESSION_ACTIVATION,
  SESSION_ACTIVE,
  TEARDOWN
};

constexpr const char* state_names[] = {"SESSION_CONNECT_PROMPT", "SESSION_LAUNCH",
                                       "OSD_DEACTIVATION",       "SESSION_ACTIVATION",
                                       "SESSION_ACTIVE",         "TEARDOWN.RESET_SESSION"};

// What the peer is told of a user's disconnect.
constexpr auto cause_before_active = ZUVO_DISCONNECT_CAUSE_DEVICE_GPIO_MANUAL_USER_DISCONNECT;
constexpr auto cause_when_active = ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT;
constexpr auto cause_on_blade = ZUVO_DISCONNECT_CAUSE_DEVICE_WEB_MANUAL_ADMIN_DISCONNECT;

// The log's lines for the ways out of a state after the session has opened.
struct exits {
  const char* disconnect;
  const char* lost;
  const char* closed;
};

constexpr exits client_osd_exits{"OSD_DEACTIVATION: transition 54 into TEARDOWN",
                                 "OSD_DEACTIVATION: transition 56 into TEARDOWN",
                                 "OSD_DEACTIVATION: transition 55 into TEARDOWN"};
constexpr exits client_activation_exits{"SESSION_ACTIVATION: transition 13 into TEARDOWN",
                                        "SESSION_ACTIVATION: transition 16 into TEARDOWN",
                                        "SESSION_ACTIVATION: transition 29 into TEARDOWN"};
constexpr exits client_active_exits{"SESSION_ACTIVE: transition 26 into TEARDOWN",
                                    "SESSION_ACTIVE: transition 27 into TEARDOWN",
                                    "SESSION_ACTIVE: transition 32 into TEARDOWN"};
constexpr exits blade_activation_exits{"SESSION_ACTIVATION: transition 24 into TEARDOWN",
                                       "SESSION_ACTIVATION: transition 28 into TEARDOWN",
                                       "SESSION_ACTIVATION: transition 33 into TEARDOWN"};
constexpr exits blade_active_exits{"SESSION_ACTIVE: transition 13 into TEARDOWN",
                                   "SESSION_ACTIVE: transition 19 into TEARDOWN",
                                   "SESSION_ACTIVE: transition 40 into TEARDOWN"};

class top_level_fsm {
 public:
  explicit top_level_fsm(const transport_calls& transport) : transport_(transport) {}

  void zuvo_mgmt_sys_client_thread_entry() {
    ZUVO_ASSERT(transport_.open_gmac() == ZUVO_SUCCESS);
    run(&top_level_fsm::client_step);
  }

  void zuvo_mgmt_sys_blade_thread_entry() {
    ZUVO_ASSERT(transport_.open_gmac() == ZUVO_SUCCESS);
    mgmt_sys_open_sess_chan();
    run(&top_level_fsm::blade_step);
  }

 private:
  [[noreturn]] void run(void (top_level_fsm::*step)()) {
    for (;;) {
      events_ = mgmt_sys_event_get();
      const char* name = state_name();
      (this->*step)();
      mgmt_sys_check_unrecognised_events(events_, name);
    }
  }

  void client_step() {
    switch (state_) {
      case top_state::SESSION_CONNECT_PROMPT: return client_connect_prompt();
      case top_state::SESSION_LAUNCH: return client_launch();
      case top_state::OSD_DEACTIVATION: return client_osd_deactivation();
      case top_state::SESSION_ACTIVATION: return client_activation();
      case top_state::SESSION_ACTIVE: return client_active();
      case top_state::TEARDOWN:
        if (!teardown("TEARDOWN.RESET_SESSION: transition 14")) return;
        state_ = top_state::SESSION_CONNECT_PROMPT;
        return note_session_ended();
    }
  }

  void blade_step() {
    switch (state_) {
      case top_state::SESSION_LAUNCH: return blade_launch();
      case top_state::SESSION_ACTIVATION: return blade_activation();
      case top_state::SESSION_ACTIVE: left_session(blade_active_exits, cause_on_blade); return;
      case top_state::TEARDOWN:
        if (teardown("TEARDOWN.RESET_SESSION: transition 79 (all chan reset)"))
          state_ = top_state::SESSION_LAUNCH;
        return;
      default: ZUVO_FATAL();
    }
  }

  // ---- The client's states

  void client_connect_prompt() {
    const bool disconnect = events_.take(EVENT_UI_DISCONNECT);
    if (!events_.take(EVENT_UI_CONNECT)) return;
    log("SESSION_CONNECT_PROMPT: transition 9 into SESSION_LAUNCH");
    mgmt_sys_open_sess_chan();
    if (disconnect && connect_was_withdrawn()) mgmt_sys_event_set(EVENT_UI_DISCONNECT);
  }

  void client_launch() {
    if (disconnect_requested())
      return disconnect("SESSION_LAUNCH: transition 10 into TEARDOWN", teardown_cause::none,
                        cause_before_active);

    const bool opened = events_.take(EVENT_SESS_OPEN);
    if (opened) {
      log("SESSION_LAUNCH: transition 12 into OSD_DEACTIVATION");
      mgmt_sys_ui_set_session_open(last_peer());
    }
    if (events_.take(EVENT_SESS_OPEN_TIMEOUT))
      return closed("SESSION_LAUNCH: transition 15 into TEARDOWN (SESS_OPEN_TIMEOUT)",
                    teardown_cause::open_timeout);
    if (events_.take(EVENT_SESS_OPEN_INVALID))
      return closed("SESSION_LAUNCH: transition 36 into TEARDOWN", teardown_cause::open_invalid);
    if (events_.take(EVENT_SESS_LOST))
      return closed("SESSION_LAUNCH: transition EVENT_SESS_LOST into TEARDOWN",
                    teardown_cause::lost);
    if (closed_or_reset() || !opened) return;
    mgmt_sys_event_set(EVENT_UI_OSD_DEACTIVATED);
    state_ = top_state::OSD_DEACTIVATION;
  }

  void client_osd_deactivation() {
    const bool deactivated = events_.take(EVENT_UI_OSD_DEACTIVATED);
    if (left_session(client_osd_exits, cause_before_active) || !deactivated) return;
    log("OSD_DEACTIVATION: transition 50 into SESSION_ACTIVATION");
    mgmt_sys_activate_sess_chan();
  }

  void client_activation() {
    // The user may have been told that the session is active, and have ended it, within one wait.
    if (events_.take(EVENT_SESS_ACTIVE)) {
      became_active("SESSION_ACTIVATION: transition 25 into SESSION_ACTIVE");
      return client_active();
    }
    left_session(client_activation_exits, cause_before_active);
  }

  void client_active() {
    // The second session callback has already told the user.
    if (events_.take(EVENT_SESS_STANDBY_STATUS_CHANGED))
      log("SESSION_ACTIVE: Session standby status changed");
    left_session(client_active_exits, cause_when_active);
  }

  // ---- The blade's states

  void blade_launch() {
    if (events_.take(EVENT_SESS_OPEN_TIMEOUT)) {
      mgmt_sys_ui_log_peer_msg(msg_connect_timeout, last_peer());
      return closed("SESSION_LAUNCH: transition 35 into TEARDOWN", teardown_cause::open_timeout);
    }
    if (events_.take(EVENT_SESS_LOST)) {
      mgmt_sys_ui_log_peer_msg(msg_connection_denied, last_peer());
      return closed("SESSION_LAUNCH: SESSION LOST: transition 35 into TEARDOWN",
                    teardown_cause::lost);
    }
    if (events_.take(EVENT_SESS_OPEN_INVALID)) {
      mgmt_sys_ui_log_peer_msg(msg_connection_denied, last_peer());
      return closed("SESSION_LAUNCH: transition 21 into TEARDOWN", teardown_cause::open_invalid);
    }
    if (closed_or_reset() || !events_.take(EVENT_SESS_OPEN)) return;
    log("SESSION_LAUNCH: transition 3 into SESSION_ACTIVATION (master client session open)");
    mgmt_sys_ui_set_session_open(last_peer());
    channel_is_up_ = true;
    mgmt_sys_activate_sess_chan();
  }

  void blade_activation() {
    if (left_session(blade_activation_exits, cause_on_blade) || !events_.take(EVENT_SESS_ACTIVE))
      return;
    became_active(
        "SESSION_ACTIVATION: transition 22 into SESSION_ACTIVE (master client session active)");
  }

  // ---- Both roles

  // Whether the teardown is over.
  bool teardown(const char* last_line) {
    if (events_.take(EVENT_TEARDOWN_SESSION_DONE)) {
      log(last_line);
      handle_teardown_cause(teardown_cause_, last_peer());
      log_rule(4);
      return true;
    }
    take_cause_of_end();
    const bool reset = events_.take(EVENT_SESS_RESET);
    const bool lost = events_.take(EVENT_SESS_LOST);
    if (reset) log("TEARDOWN.RESET_SESSION: session channel reset");
    if (lost) log("TEARDOWN.RESET_SESSION: session channel lost");
    if (events_.take(any_closing_event) || reset || lost) {
      channel_is_up_ = false;
      log("TEARDOWN.RESET_SESSION: all reset, posting EVENT_TEARDOWN_SESSION_DONE");
      mgmt_sys_event_set(EVENT_TEARDOWN_SESSION_DONE);
    }
    return false;
  }

  // The ways out that every state of an opened session has; whether one was taken.
  bool left_session(const exits& transitions, eZUVO_DISCONNECT_CAUSE disconnect_cause) {
    if (disconnect_requested()) {
      disconnect(transitions.disconnect, teardown_cause::user_disconnect, disconnect_cause);
    } else if (events_.take(EVENT_SESS_LOST)) {
      closed(transitions.lost, teardown_cause::lost);
    } else if (events_.take(EVENT_SESS_CLOSED)) {
      closed(transitions.closed, teardown_cause::closed);
    } else {
      return closed_or_reset();
    }
    return true;
  }

  bool closed_or_reset() {
    const bool reset = events_.take(EVENT_SESS_RESET);
    if (!reset && !events_.take(any_closing_event)) return false;
    const std::string line = std::string{state_name()} + ": transition " +
                             (reset ? "EVENT_SESS_RESET" : "EVENT_SESS_CLOSED") + " into TEARDOWN";
    closed(line.c_str(), teardown_cause::closed);
    return true;
  }

  // Whether a disconnect is to end the session; one that meets a closing event is handled by it.
  bool disconnect_requested() {
    return events_.take(EVENT_UI_DISCONNECT) && !events_.has(any_closing_event);
  }

  void disconnect(const char* line, teardown_cause cause, eZUVO_DISCONNECT_CAUSE disconnect_cause) {
    log(line);
    mgmt_sys_reset_sess_chan(cause, disconnect_cause);
  }

  // The cause of a teardown that a disconnect started, once the session manager says how the
  // session ended.
  void take_cause_of_end() {
    if (teardown_cause_ != teardown_cause::user_disconnect &&
        teardown_cause_ != teardown_cause::none)
      return;
    static constexpr std::pair<sys_event, teardown_cause> ends[] = {
        {EVENT_SESS_LOST, teardown_cause::lost},
        {EVENT_SESS_CLOSED, teardown_cause::closed},
        {EVENT_SESS_OPEN_TIMEOUT, teardown_cause::open_timeout},
        {EVENT_SESS_OPEN_INVALID, teardown_cause::open_invalid},
    };
    for (const auto& [event, cause] : ends) {
      if (!events_.has(event)) continue;
      log("TEARDOWN.RESET_SESSION: the session had ended before the disconnect; its own end stands");
      teardown_cause_ = cause;
      return;
    }
  }

  void closed(const char* line, teardown_cause cause) {
    log(line);
    channel_is_up_ = false;
    mgmt_sys_reset_sess_chan(cause, ZUVO_DISCONNECT_CAUSE_NONE);
  }

  void became_active(const char* line) {
    log(line);
    mgmt_sys_ui_set_session_active();
    active_since_ms_ = zuvo_rtos_clock_get_ms();
    state_ = top_state::SESSION_ACTIVE;
  }

  // ---- The three actions on the session manager

  void mgmt_sys_open_sess_chan() {
    mgmt_sys_ui_set_session_launch_start();
    forget_last_peer();
    const eZUVO_ERR status = zuvo_device_is_client
                                 ? zuvo_mgmt_sess_client_open(session_pri, mgmt_sys_zuvo_sess_cback)
                                 : zuvo_mgmt_sess_server_open(mgmt_sys_zuvo_sess_cback);
    if (status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_SYS, status, "Failed zuvo_mgmt_sess_%s_open call!",
                     zuvo_device_is_client ? "client" : "server");
      ZUVO_LOG_ERROR(MGMT_SYS, status, "%s: failed mgmt_sys_open_sess_chan call!", state_name());
      ZUVO_FATAL();
    }
    channel_is_up_ = true;
    state_ = top_state::SESSION_LAUNCH;
  }

  // It fails when the peer has closed the session meanwhile; the closing event then follows.
  void mgmt_sys_activate_sess_chan() {
    if (const eZUVO_ERR status = zuvo_mgmt_sess_activate(session_pri); status != ZUVO_SUCCESS) {
      ZUVO_LOG_ERROR(MGMT_SYS, status, "%s: Failed mgmt_sys_activate_sess_chan call!",
                     state_name());
    }
    state_ = top_state::SESSION_ACTIVATION;
  }

  void mgmt_sys_reset_sess_chan(teardown_cause cause, eZUVO_DISCONNECT_CAUSE disconnect_cause) {
    if (channel_is_up_) {
      zuvo_mgmt_sess_reset(session_pri, disconnect_cause);
    } else {
      mgmt_sess_stop_trace_routes();
      ZUVO_LOG_DETAIL(MGMT_SYS, "Session channel in INIT, posting EVENT_TEARDOWN_SESSION_DONE");
      mgmt_sys_event_set(EVENT_TEARDOWN_SESSION_DONE);
    }
    const bool was_active = state_ == top_state::SESSION_ACTIVE;
    teardown_cause_ = cause;
    state_ = top_state::TEARDOWN;
    transport_.log_session_stats(
        was_active ? static_cast<uint32_t>(zuvo_rtos_clock_get_ms() - active_since_ms_) : 0);
  }

  const char* state_name() const { return state_names[static_cast<size_t>(state_)]; }
  static void log(const char* line) { ZUVO_LOG_DETAIL(MGMT_SYS, "%s", line); }

  const transport_calls& transport_;
  top_state state_ = top_state::SESSION_CONNECT_PROMPT;
  sZUVO_MGMT_SYS_EVENTS events_;
  bool channel_is_up_ = false;  // the session manager still owes a closing event
  teardown_cause teardown_cause_ = teardown_cause::none;
  uint64_t active_since_ms_ = 0;
};

}  // namespace

void init_top_level_fsm(const session_components& components) {
  const auto entry = [&components] {
    top_level_fsm machine{components.transport};
    if (zuvo_device_is_client) {
      machine.zuvo_mgmt_sys_client_thread_entry();
    } else {
      machine.zuvo_mgmt_sys_blade_thread_entry();
    }
  };
  zuvo_rtos_thread_create({.name = "mgmt_sys", .entry = entry});
}

}  // namespace zarko::sys
