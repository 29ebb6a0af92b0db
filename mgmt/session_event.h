// How a session's progress is reported to those above the session manager.
#pragma once

#include <cstdint>
#include <functional>

namespace zarko {

// The software endpoint has one session slot.
inline constexpr uint32_t session_pri = 0;

enum eZUVO_MGMT_SYS_SESS_EVENT : uint32_t {
  ZUVO_MGMT_SYS_SESS_EVENT_OPEN = 0x1,
  ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT = 0x2,
  ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID = 0x4,
  ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE = 0x8,
  ZUVO_MGMT_SYS_SESS_EVENT_RESET = 0x10,
  ZUVO_MGMT_SYS_SESS_EVENT_CLOSED = 0x20,
  ZUVO_MGMT_SYS_SESS_EVENT_LOST = 0x80,
  ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED = 0x100,
};

// Exactly one of these ends each session. By then everything is down and the slot is free.
inline constexpr uint32_t closing_session_events =
    ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT | ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID |
    ZUVO_MGMT_SYS_SESS_EVENT_RESET | ZUVO_MGMT_SYS_SESS_EVENT_CLOSED |
    ZUVO_MGMT_SYS_SESS_EVENT_LOST;

// `cause` is a closing event's eZUVO_DISCONNECT_CAUSE, or the standby mask that now holds. Runs on
// "mgmt_sess", so it must not wait for the session to move on.
using session_event_cback = std::function<void(uint32_t events, uint32_t cause)>;

}  // namespace zarko
