// The messages on the session manager's queue.
#pragma once

#include <cstdint>

#include "pri/disconnect_cause.h"

// X(name, value)
#define ZUVO_MGMT_SESS_EVENTS(X)       \
  X(EVENT_CLIENT_OPEN, 0)              \
  X(EVENT_ACTIVATE, 1)                 \
  X(EVENT_RESET, 2)                    \
  X(EVENT_TEARDOWN_DONE, 3)            \
  X(EVENT_SSIG_OPEN, 4)                \
  X(EVENT_SSIG_OPEN_TIMEOUT, 5)        \
  X(EVENT_SSIG_OPEN_INVALID, 6)        \
  X(EVENT_SSIG_RESET, 7)               \
  X(EVENT_SSIG_CLOSED, 8)              \
  X(EVENT_SSIG_LOST, 9)                \
  X(EVENT_ZARKO_DATA_OPEN, 10)         \
  X(EVENT_ZARKO_DATA_OPEN_TIMEOUT, 11) \
  X(EVENT_ZARKO_DATA_LOST, 12)         \
  X(EVENT_ZARKO_DATA_CLOSED, 13)       \
  X(EVENT_ZARKO_DATA_ACTIVE, 14)       \
  X(EVENT_ZARKO_DATA_RESET, 15)        \
  X(EVENT_USB_OPEN, 21)                \
  X(EVENT_USB_OPEN_TIMEOUT, 22)        \
  X(EVENT_USB_ACTIVE, 23)              \
  X(EVENT_USB_RESET, 24)               \
  X(EVENT_KMP_OPEN, 25)                \
  X(EVENT_KMP_OPEN_TIMEOUT, 26)        \
  X(EVENT_KMP_ACTIVE, 27)              \
  X(EVENT_KMP_RESET, 28)               \
  X(EVENT_IMG_OPEN, 29)                \
  X(EVENT_IMG_OPEN_TIMEOUT, 30)        \
  X(EVENT_IMG_ACTIVE, 31)              \
  X(EVENT_IMG_RESET, 32)               \
  X(EVENT_HDA_OPEN, 33)                \
  X(EVENT_HDA_OPEN_TIMEOUT, 34)        \
  X(EVENT_HDA_ACTIVE, 35)              \
  X(EVENT_HDA_RESET, 36)               \
  X(EVENT_DDC_OPEN, 37)                \
  X(EVENT_DDC_OPEN_TIMEOUT, 38)        \
  X(EVENT_DDC_ACTIVE, 39)              \
  X(EVENT_DDC_RESET, 40)               \
  X(EVENT_VCHAN_OPEN, 48)              \
  X(EVENT_VCHAN_OPEN_TIMEOUT, 49)      \
  X(EVENT_VCHAN_ACTIVE, 50)            \
  X(EVENT_VCHAN_RESET, 51)             \
  X(EVENT_STANDBY_REQUEST, 52)         \
  X(EVENT_IMG_STANDBY_ON, 53)          \
  X(EVENT_IMG_STANDBY_OFF, 54)         \
  X(EVENT_HDA_STANDBY_ON, 55)          \
  X(EVENT_HDA_STANDBY_OFF, 56)

// Every manager calls its events EVENT_something, so this one's have a namespace to themselves.
namespace zarko::sess {

// The list above builds both this enum and the switch in event_name, so an event added there gets
// its number and its name together. The numbers are explicit and have gaps (15 is followed by 21),
// so they cannot serve as indexes of a dense table.
enum eZUVO_MGMT_SESS_EVENT : uint32_t {
// The arguments are names to paste and declare, which cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZUVO_MGMT_SESS_ENUMERATOR(name, value) name = value,
  // NOLINTEND(bugprone-macro-parentheses)
  ZUVO_MGMT_SESS_EVENTS(ZUVO_MGMT_SESS_ENUMERATOR)
#undef ZUVO_MGMT_SESS_ENUMERATOR
};

// Gives a string literal, which needs no freeing.
constexpr const char* event_name(eZUVO_MGMT_SESS_EVENT event) {
  switch (event) {
// X(EVENT_RESET, 2) becomes: case EVENT_RESET: return "EVENT_RESET". Two events with the same
// number would be duplicate case labels and fail to compile.
#define ZUVO_MGMT_SESS_NAME(name, value) \
  case name: return #name;
    ZUVO_MGMT_SESS_EVENTS(ZUVO_MGMT_SESS_NAME)
#undef ZUVO_MGMT_SESS_NAME
  }
  // Reached by a number that no event has, such as 16, which the enum's fixed uint32_t type can
  // still hold.
  return "unknown";
}

// Holds for 53 to 56, just above EVENT_STANDBY_REQUEST at 52. The test is a range, so those four
// must stay adjacent, and an event numbered among them would become one that queue_message may
// drop.
constexpr bool is_standby_response(eZUVO_MGMT_SESS_EVENT event) {
  return event >= EVENT_IMG_STANDBY_ON && event <= EVENT_HDA_STANDBY_OFF;
}

// Senders fill this by position, as in {EVENT_RESET, pri, cause}, so the order of the fields
// matters.
struct sZUVO_MGMT_SESS_MSG {
  eZUVO_MGMT_SESS_EVENT event;
  uint32_t pri;
  // Reset and teardown requests set it; client open and activate leave the default.
  eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE;
  uint32_t standby_mask = 0;  // of EVENT_STANDBY_REQUEST
};

}  // namespace zarko::sess
