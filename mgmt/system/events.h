// What wakes the thread "mgmt_sys": event bits from three sources, gathered behind one event group.
// The session manager's events also go on from here to the two session callbacks.
//
// Bits do not keep their order, and any number of them can arrive in one wait.
#pragma once

#include <array>
#include <cstdint>

#include "mgmt/session_event.h"
#include "mgmt/system/notifications.h"
#include "pri/disconnect_cause.h"

namespace zarko::sys {

enum eZUVO_MGMT_SYS_EVENT_SOURCE : uint32_t { MGMT_SYS, MGMT_SESS, MGMT_UI };

struct sys_event {
  eZUVO_MGMT_SYS_EVENT_SOURCE source;
  uint32_t bits;
};

inline constexpr sys_event EVENT_TEARDOWN_SESSION_DONE{MGMT_SYS, 0x2};

inline constexpr sys_event EVENT_SESS_OPEN{MGMT_SESS, 0x1};
inline constexpr sys_event EVENT_SESS_OPEN_TIMEOUT{MGMT_SESS, 0x2};
inline constexpr sys_event EVENT_SESS_OPEN_INVALID{MGMT_SESS, 0x4};
inline constexpr sys_event EVENT_SESS_ACTIVE{MGMT_SESS, 0x20};
inline constexpr sys_event EVENT_SESS_LOST{MGMT_SESS, 0x40};
inline constexpr sys_event EVENT_SESS_CLOSED{MGMT_SESS, 0x80};
inline constexpr sys_event EVENT_SESS_RESET{MGMT_SESS, 0x100};
inline constexpr sys_event EVENT_SESS_STANDBY_STATUS_CHANGED{MGMT_SESS, 0x400};

inline constexpr sys_event EVENT_UI_CONNECT{MGMT_UI, 0x4};
inline constexpr sys_event EVENT_UI_DISCONNECT{MGMT_UI, 0x8};
inline constexpr sys_event EVENT_UI_OSD_DEACTIVATED{MGMT_UI, 0x40};

inline constexpr sys_event any_closing_event{
    MGMT_SESS, EVENT_SESS_OPEN_TIMEOUT.bits | EVENT_SESS_OPEN_INVALID.bits | EVENT_SESS_LOST.bits |
                   EVENT_SESS_CLOSED.bits | EVENT_SESS_RESET.bits};

// The events of one wait that are not yet handled.
struct sZUVO_MGMT_SYS_EVENTS {
  std::array<uint32_t, 3> bits{};  // by source

  // Whether the event came; it is then handled.
  bool take(sys_event event) {
    const bool came = bits[event.source] & event.bits;
    bits[event.source] &= ~event.bits;
    return came;
  }

  // Whether any of the event's bits came; they stay to be handled.
  bool has(sys_event event) const { return (bits[event.source] & event.bits) != 0; }
};

// Any thread.
void mgmt_sys_event_set(sys_event event);

// Waits for the next events, on "mgmt_sys".
sZUVO_MGMT_SYS_EVENTS mgmt_sys_event_get();

void mgmt_sys_check_unrecognised_events(const sZUVO_MGMT_SYS_EVENTS& events,
                                        const char* state_name);

// The session manager's callback: posts the events here, then calls the session callbacks.
void mgmt_sys_zuvo_sess_cback(uint32_t pri, uint32_t events, eZUVO_DISCONNECT_CAUSE cause);

void set_first_session_cback(session_event_cback cback);

// Tells only the session callbacks, of a connect that never became a session.
void report_failed_connect();

// The peer as it was at the last session event, which a later connect does not overwrite.
peer_identity last_peer();
void forget_last_peer();

}  // namespace zarko::sys
