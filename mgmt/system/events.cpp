#include "mgmt/system/events.h"

#include <iterator>
#include <utility>

#include "mgmt/system/connect.h"
#include "mgmt/system/system_manager.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace sys {
namespace {

constexpr uint32_t events_pending = 0x1;
constexpr const char* source_names[] = {"MGMT_SYS", "MGMT_SESS", "MGMT_UI"};

struct session_route {
  eZUVO_MGMT_SYS_SESS_EVENT from;
  sys_event to;
  const char* name;
};

constexpr session_route session_routes[] = {
    {ZUVO_MGMT_SYS_SESS_EVENT_OPEN, EVENT_SESS_OPEN, "OPEN"},
    {ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, EVENT_SESS_OPEN_TIMEOUT, "OPEN_TIMEOUT"},
    {ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID, EVENT_SESS_OPEN_INVALID, "OPEN_INVALID"},
    {ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE, EVENT_SESS_ACTIVE, "ACTIVE"},
    {ZUVO_MGMT_SYS_SESS_EVENT_LOST, EVENT_SESS_LOST, "LOST"},
    {ZUVO_MGMT_SYS_SESS_EVENT_CLOSED, EVENT_SESS_CLOSED, "CLOSED"},
    {ZUVO_MGMT_SYS_SESS_EVENT_RESET, EVENT_SESS_RESET, "RESET"},
    {ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED, EVENT_SESS_STANDBY_STATUS_CHANGED,
     "STANDBY_STATUS_CHANGED"},
};

struct mailbox {
  sZUVO_RTOS_EVENT wake = zuvo_rtos_event_create("mgmt_sys");
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("mgmt_sys");  // guards what follows
  sZUVO_MGMT_SYS_EVENTS pending;
  peer_identity peer;
};

// The mutex is held from an event's posting to the end of its callbacks, so that nothing which the
// event sets off is reported ahead of it.
struct session_cbacks {
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("mgmt_sys_cbacks");
  session_event_cback first;
  session_event_cback second;

  void call(uint32_t events, uint32_t cause) const {
    if (first) first(events, cause);
    if (second) second(events, cause);
  }
};

immortal<mailbox> mail;
immortal<session_cbacks> cbacks;

void remember_peer(peer_identity peer) {
  const std::scoped_lock lock{mail->mutex};
  mail->peer = std::move(peer);
}

}  // namespace

void mgmt_sys_event_set(sys_event event) {
  const std::scoped_lock lock{mail->mutex};
  mail->pending.bits[event.source] |= event.bits;
  zuvo_rtos_event_set(mail->wake, events_pending);
}

sZUVO_MGMT_SYS_EVENTS mgmt_sys_event_get() {
  event_take(mail->wake, events_pending);
  const std::scoped_lock lock{mail->mutex};
  return std::exchange(mail->pending, {});
}

void mgmt_sys_check_unrecognised_events(const sZUVO_MGMT_SYS_EVENTS& events,
                                        const char* state_name) {
  static_assert(std::size(source_names) == sZUVO_MGMT_SYS_EVENTS{}.bits.size());
  for (size_t source = 0; source < std::size(source_names); ++source) {
    if (events.bits[source] == 0) continue;
    ZUVO_LOG_ERROR(MGMT_SYS, ZUVO_ERR_FAILURE, "%s: UNRECOGNIZED EVENT: 0x%x (%s)!", state_name,
                   events.bits[source], source_names[source]);
  }
}

void mgmt_sys_zuvo_sess_cback(uint32_t pri, uint32_t events, eZUVO_DISCONNECT_CAUSE cause) {
  remember_peer(peer_of(pri));
  ZUVO_LOG_DETAIL(MGMT_SYS, "(mgmt_sys_zuvo_sess_cback): event mask: 0x%x", events);
  if (events & closing_session_events) note_session_ending();

  const std::scoped_lock lock{cbacks->mutex};
  uint32_t unprocessed = events;
  for (const session_route& route : session_routes) {
    if (!(events & route.from)) continue;
    ZUVO_LOG_DETAIL(MGMT_SYS, "(mgmt_sys_zuvo_sess_cback): posting EVENT_SESS_%s", route.name);
    mgmt_sys_event_set(route.to);
    unprocessed &= ~route.from;
  }
  cbacks->call(events, cause);
  if (unprocessed)
    ZUVO_LOG_DETAIL(MGMT_SYS, "(mgmt_sys_zuvo_sess_cback): UNPROCESSED EVENTS: 0x%x!", unprocessed);
}

void set_first_session_cback(session_event_cback cback) {
  const std::scoped_lock lock{cbacks->mutex};
  cbacks->first = std::move(cback);
}

void report_failed_connect() {
  const std::scoped_lock lock{cbacks->mutex};
  cbacks->call(ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID, ZUVO_DISCONNECT_CAUSE_NONE);
}

peer_identity last_peer() {
  const std::scoped_lock lock{mail->mutex};
  return mail->peer;
}

void forget_last_peer() { remember_peer({}); }

}  // namespace sys

eZUVO_ERR zuvo_mgmt_sys_register_sess_cback(session_event_cback cback) {
  const std::scoped_lock lock{sys::cbacks->mutex};
  sys::cbacks->second = std::move(cback);
  return ZUVO_SUCCESS;
}

void mgmt_sys_wait_for_cbacks() { const std::scoped_lock lock{sys::cbacks->mutex}; }

}  // namespace zarko
