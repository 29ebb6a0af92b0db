/*
 * Turns calls from other threads into messages on one queue, which a single thread takes off in
 * turn and feeds to the channel's state machine. Initialisation has to come first: it keeps the
 * component table, starts the network and the managers, then creates the thread and the optional
 * trace route timer, and creates the channel record last. Several requests check the channel's
 * state on the calling thread before they queue anything. That check is a snapshot: the state may
 * have moved on by the time the message is processed.
 */
#include "mgmt/session/session_manager.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "config/env.h"
#include "mgmt/session/callbacks.h"
#include "mgmt/session/channel.h"
#include "mgmt/startup_step.h"
#include "mgmt/trace_route.h"
#include "pri/pri.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"
#include "runtime/vtimer.h"

namespace zarko {
namespace {

using namespace sess;

constexpr size_t queue_depth = 50;

// DDC comes before imaging, which registers with it.
constexpr media_manager start_order[] = {media_manager::ddc, media_manager::usb,
                                         media_manager::kmp, media_manager::img,
                                         media_manager::hda, media_manager::vchan};

struct session_manager {
  // Null until zuvo_mgmt_sess_init, which relies on that to detect a second call.
  const session_components* components = nullptr;
  sZUVO_MSG_QUEUE<sZUVO_MGMT_SESS_MSG> queue =
      zuvo_msg_queue_create<sZUVO_MGMT_SESS_MSG>("mgmt_sess", queue_depth);
  std::optional<sZUVO_MGMT_SESS_CHAN> channel;  // from the end of start-up
  vtimer_ptr traceroute_timer;                  // null without periodic trace routes
  // Set by the first zuvo_mgmt_sess_server_open, which makes a second one fatal.
  bool serving = false;
};

immortal<session_manager> manager;

// channel_of checks the PRI but returns the same record for whichever passes, so a second slot
// would need a record of its own and a lookup there.
static_assert(max_pris == 1, "there is one channel record");

// Fatal before the channel record exists, and for a PRI other than 0 while max_pris is 1.
sZUVO_MGMT_SESS_CHAN& channel_of(uint32_t pri) {
  ZUVO_ASSERT(manager->channel && pri < max_pris);
  return *manager->channel;
}

// One message is processed to its end before the next is taken, so the steps of the state machine
// run from here never overlap.
void zuvo_mgmt_sess_thread_entry() {
  for (;;) {
    const sZUVO_MGMT_SESS_MSG message = zuvo_msg_queue_get(manager->queue);
    channel_of(message.pri).process(message);
  }
}

// The network comes first, then the managers in start_order, then trace routes. The first failure
// ends the sequence and is returned.
eZUVO_ERR init_managers(std::string_view args, std::string_view address) {
  if (const eZUVO_ERR status = manager->components->init_network(address); status != ZUVO_SUCCESS)
    return status;
  for (const media_manager id : start_order) {
    const media_manager_row* row = row_of(*manager->components, id);
    // A manager that this build lacks is skipped and does not count as a failure.
    if (!row) continue;
    // The name in the log comes from all_managers by index, so that table must keep the order of
    // media_manager.
    if (const eZUVO_ERR status = row->init(args); status != ZUVO_SUCCESS) {
      ZUVO_LOG_CRITICAL(MGMT_SESS, status, "%s[%d]: zuvo_mgmt_%s_init() failed - exiting!",
                        __func__, __LINE__, all_managers[index_of(id)].name);
      return status;
    }
  }
  ZUVO_STARTUP_STEP(MGMT_SESS, zuvo_mgmt_trace_route_init(),
                    "%s[%d]: zuvo_mgmt_trace_route_init() failed - exiting!");
  return ZUVO_SUCCESS;
}

// Only starts the trace route. Its result comes later, through log_trace_route_outcome.
void traceroute_timer_cback() {
  ZUVO_LOG_DETAIL(MGMT_SESS, "(traceroute_timer_cback): Starting a trace route process");
  zuvo_mgmt_trace_route_start();
}

void log_trace_route_outcome(void*, trace_route_outcome outcome) {
  if (outcome == trace_route_outcome::completed) {
    ZUVO_LOG_INFO(MGMT_SESS, "Trace route completed successfully.");
  } else {
    ZUVO_LOG_ERROR(MGMT_SESS, ZUVO_ERR_FAILURE, "Errors found in trace route.  Result: %d",
                   static_cast<int>(outcome));
  }
}

// The interval is capped so that its length in ticks fits in 32 bits. With a 10 ms tick, for
// example, a minute is 6000 ticks and the cap is 715827 minutes, or 4294962000 ticks.
void init_periodic_trace_route() {
  constexpr uint32_t ticks_per_minute = 60'000 / vtimer_tick_ms;
  constexpr uint32_t most_minutes = std::numeric_limits<uint32_t>::max() / ticks_per_minute;
  const uint32_t minutes = std::min(env_uint32("zarko.periodic_traceroute_interval"), most_minutes);
  // Zero turns the feature off. The timer then stays null, which is why its users test it first.
  if (minutes == 0) return;
  const sZUVO_VTIMER_PARAMS timer{.name = "sess_traceroute_timer",
                                  .callback = traceroute_timer_cback,
                                  .initial_ticks = minutes * ticks_per_minute,
                                  .reschedule_ticks = minutes * ticks_per_minute};
  ZUVO_ASSERT(zuvo_vtimer_create(manager->traceroute_timer, timer) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_mgmt_trace_route_register_cback(log_trace_route_outcome, nullptr) ==
              ZUVO_SUCCESS);
}

// A reason without a case of its own is reported as an internal loss of the connection, so a new
// one needs a case here if the peer is to be told more.
eZUVO_DISCONNECT_CAUSE cause_of(terminate_cause reason) {
  switch (reason) {
    case terminate_cause::no_server_certificate:
      return ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_INVALID;
    case terminate_cause::legacy_refused:
      return ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_LEGACY;
    case terminate_cause::certificate_too_weak:
      return ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_TOO_WEAK;
    case terminate_cause::host_not_resolvable:
      return ZUVO_DISCONNECT_CAUSE_DEVICE_HOSTNAME_NOT_RESOLVABLE;
    default: return ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_LOST;
  }
}

}  // namespace

// Nobody waits for room, because "mgmt_sess" may itself be waiting for the sender. Standby answers
// are the one thing that a peer can send without end, so only they are dropped from a full queue.
void sess::queue_message(const sZUVO_MGMT_SESS_MSG& message) {
  // Called for its checks alone: a bad PRI or a missing channel stops the sender here, before the
  // message reaches the queue.
  channel_of(message.pri);
  if (!is_standby_response(message.event)) return msg_queue_post(manager->queue, message);
  if (const eZUVO_ERR status = zuvo_msg_queue_put(manager->queue, message, ZUVO_RTOS_NO_WAIT);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SESS, status, "(%s): queue is full, dropping %s", __func__,
                   event_name(message.event));
  }
}

eZUVO_ERR zuvo_mgmt_sess_init(std::string_view args, std::string_view address,
                              const session_components& components) {
  ZUVO_ASSERT(!manager->components);
  // Set before init_managers, which reads the table through manager.
  manager->components = &components;
  if (const eZUVO_ERR status = init_managers(args, address); status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(MGMT_SESS, status, "%s[%d]: Failed init_managers - exiting!", __func__,
                      __LINE__);
    // The exact status is only in the log; the caller gets the general failure.
    return ZUVO_ERR_FAILURE;
  }
  zuvo_rtos_thread_create({.name = "mgmt_sess", .entry = zuvo_mgmt_sess_thread_entry});
  init_periodic_trace_route();
  // Until this is done queue_message is fatal, so the thread created above has nothing to take
  // from the queue before there is a channel to process it.
  manager->channel.emplace(session_pri, components);
  return ZUVO_SUCCESS;
}

// Goes on after a failure, so each manager with an exit call gets it. The result tells whether
// something failed but not what: statuses 1 and 2 would combine to 3.
eZUVO_ERR mgmt_sess_exit_managers() {
  int32_t statuses = ZUVO_SUCCESS;
  for (const media_manager id : start_order) {
    const media_manager_row* row = row_of(*manager->components, id);
    if (row && row->exit) statuses |= row->exit();
  }
  return static_cast<eZUVO_ERR>(statuses);
}

eZUVO_ERR zuvo_mgmt_sess_preconnect(std::string_view address) {
  const eZUVO_ERR status = manager->components->transport.prep_connection(address);
  if (status != ZUVO_SUCCESS)
    ZUVO_LOG_ERROR(MGMT_SESS, status,
                   "zuvo_mgmt_sess_preconnect: Failed to prepare for connection");
  return status;
}

eZUVO_ERR zuvo_mgmt_sess_client_open(uint32_t pri, session_cback cback) {
  sZUVO_MGMT_SESS_CHAN& channel = channel_of(pri);
  // The claim is made on the calling thread, so a refusal is known at once and EVENT_CLIENT_OPEN
  // is queued only for a caller whose callback was taken.
  if (!channel.claim(std::move(cback))) {
    ZUVO_LOG_ERROR(MGMT_SESS, ZUVO_ERR_NOT_READY, "Session channel state: %d != INIT!",
                   static_cast<int>(channel.state()));
    return ZUVO_ERR_NOT_READY;
  }
  ZUVO_LOG_DETAIL(MGMT_SESS, "zuvo_mgmt_sess_client_open: Queuing EVENT_CLIENT_OPEN (PRI: %d)",
                  pri);
  queue_message({EVENT_CLIENT_OPEN, pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sess_server_open(session_cback cback) {
  ZUVO_ASSERT(!std::exchange(manager->serving, true));
  // The callback is in place before signalling opens, since events may follow as soon as it does.
  channel_of(session_pri).serve(std::move(cback));
  return manager->components->signalling.server_open(mgmt_sess_zuvo_ssig_cback, nullptr);
}

eZUVO_ERR zuvo_mgmt_sess_activate(uint32_t pri) {
  const sZUVO_MGMT_SESS_CHAN& channel = channel_of(pri);
  const chan_state state = channel.state();
  // An activation that loses the race with the end of the session is no error: it is dropped and
  // reported as success.
  if (state == chan_state::TEARDOWN) {
    ZUVO_LOG_DETAIL(MGMT_SESS, "zuvo_mgmt_sess_activate: In teardown so ignoring activate call");
    return ZUVO_SUCCESS;
  }
  if (state != chan_state::OPEN) {
    ZUVO_LOG_ERROR(MGMT_SESS, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_sess_activate: cannot activate because fsm_state is: %d!",
                   static_cast<int>(state));
    return ZUVO_ERR_NOT_READY;
  }
  if (channel.substate() != open_substate::INACTIVE) {
    ZUVO_LOG_ERROR(MGMT_SESS, ZUVO_ERR_FAILURE, "zuvo_mgmt_sess_activate has been called already!");
    return ZUVO_ERR_NOT_READY;
  }
  ZUVO_LOG_DETAIL(MGMT_SESS, "zuvo_mgmt_sess_activate: Queuing EVENT_ACTIVATE (PRI: %d)", pri);
  // Periodic trace routes begin with the request itself, before "mgmt_sess" has handled the
  // activation.
  if (manager->traceroute_timer) zuvo_vtimer_activate(*manager->traceroute_timer);
  queue_message({EVENT_ACTIVATE, pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sess_standby(uint32_t pri, uint32_t mask) {
  const sZUVO_MGMT_SESS_CHAN& channel = channel_of(pri);
  if (channel.state() != chan_state::OPEN || channel.substate() != open_substate::ACTIVE) {
    ZUVO_LOG_ERROR(MGMT_SESS, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_sess_standby: Session manager is not in OPEN.ACTIVE state");
    return ZUVO_ERR_NOT_READY;
  }
  // Success means only that the request is queued, not that a manager has changed its state.
  queue_message({.event = EVENT_STANDBY_REQUEST, .pri = pri, .standby_mask = mask});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sess_reset(uint32_t pri, eZUVO_DISCONNECT_CAUSE cause) {
  // Stopped before the message is queued, so the timer does not start new trace routes while the
  // session is ending.
  mgmt_sess_stop_trace_routes();
  ZUVO_LOG_DETAIL(MGMT_SESS, "zuvo_mgmt_sess_reset: Queuing EVENT_RESET (PRI: %d)", pri);
  queue_message({EVENT_RESET, pri, cause});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sess_teardown(eZUVO_DISCONNECT_CAUSE cause) {
  ZUVO_LOG_CRITICAL(MGMT_SESS, ZUVO_SUCCESS, "Tearing down the session");
  queue_message({EVENT_RESET, session_pri, cause});
  return ZUVO_SUCCESS;
}

eZUVO_ERR schan_terminate_session(terminate_cause reason, void*) {
  return zuvo_mgmt_sess_reset(session_pri, cause_of(reason));
}

void mgmt_sess_stop_trace_routes() {
  if (manager->traceroute_timer) zuvo_vtimer_deactivate(*manager->traceroute_timer);
}

// The connect code reads this to tell a session that is still running, for which it refuses a new
// request, from one on its way out, for which it holds it.
bool zuvo_mgmt_sess_in_teardown() { return channel_of(session_pri).is_ending_a_session(); }

bool mgmt_sess_is_idle() { return channel_of(session_pri).state() == chan_state::INIT; }

}  // namespace zarko
