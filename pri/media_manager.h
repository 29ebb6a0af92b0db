// What the media managers have in common with the session manager.
//
// For each session the session manager calls, on its own thread:
//   eZUVO_ERR zuvo_mgmt_X_open(uint32_t pri, session_cback cback);   -> OPEN or OPEN_TIMEOUT
//   eZUVO_ERR zuvo_mgmt_X_activate(uint32_t pri);                    -> ACTIVE
//   eZUVO_ERR zuvo_mgmt_X_reset(uint32_t pri);                       -> RESET
// and, while the session is active, on imaging and audio:
//   eZUVO_ERR zuvo_mgmt_img_request_standby(standby_request);        -> STANDBY_ON or STANDBY_OFF
//   eZUVO_ERR zuvo_mgmt_hda_process_standby_req(standby_request);    -> STANDBY_ON or STANDBY_OFF
// Each only posts to the manager's thread, which answers later through the callback. Teardown waits
// for RESET from every manager that it reset, so a manager reports it from whatever state it is in.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "pri/disconnect_cause.h"

namespace zarko {

// `events` are bits of the reporting manager's own set below; `cause` is NONE unless a bit says
// otherwise. Called on the manager's thread; it only posts to the session manager's queue.
using session_cback =
    std::function<void(uint32_t pri, uint32_t events, eZUVO_DISCONNECT_CAUSE cause)>;

// Where a manager keeps its callback, which one thread stores and another calls.
class session_reporter {
 public:
  void set(session_cback cback) {
    const std::scoped_lock lock{mutex_};
    cback_ = std::move(cback);
  }

  // Does nothing before the first set(). No lock is held during the call.
  void report(uint32_t pri, uint32_t events,
              eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE) const {
    if (const session_cback cback = get()) cback(pri, events, cause);
  }

 private:
  session_cback get() const {
    const std::scoped_lock lock{mutex_};
    return cback_;
  }

  mutable std::mutex mutex_;
  session_cback cback_;
};

enum eZUVO_MGMT_USB_EVENT : uint32_t {
  ZUVO_MGMT_USB_EVENT_RESET = 0x1,
  ZUVO_MGMT_USB_EVENT_OPEN = 0x2,
  ZUVO_MGMT_USB_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_USB_EVENT_ACTIVE = 0x10,
};

enum eZUVO_MGMT_KMP_EVENT : uint32_t {
  ZUVO_MGMT_KMP_EVENT_RESET = 0x1,
  ZUVO_MGMT_KMP_EVENT_OPEN = 0x2,
  ZUVO_MGMT_KMP_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_KMP_EVENT_ACTIVE = 0x10,
};

enum eZUVO_MGMT_IMG_EVENT : uint32_t {
  ZUVO_MGMT_IMG_EVENT_RESET = 0x1,
  ZUVO_MGMT_IMG_EVENT_CHAN_LOST = 0x2,
  ZUVO_MGMT_IMG_EVENT_OPEN = 0x4,
  ZUVO_MGMT_IMG_EVENT_OPEN_TIMEOUT = 0x8,
  ZUVO_MGMT_IMG_EVENT_ACTIVE = 0x20,
  ZUVO_MGMT_IMG_EVENT_DEACTIVATED = 0x40,
  ZUVO_MGMT_IMG_EVENT_FATAL_ERROR = 0x80,  // with the cause that the session ends with
  ZUVO_MGMT_IMG_EVENT_STANDBY_ON = 0x200,
  ZUVO_MGMT_IMG_EVENT_STANDBY_OFF = 0x400,
};

// Not eZUVO_MGMT_HDA_EVENT: that names the messages on the audio manager's own queue.
enum eZUVO_MGMT_HDA_CBACK_EVENT : uint32_t {
  ZUVO_MGMT_HDA_CBACK_RESET = 0x1,
  ZUVO_MGMT_HDA_CBACK_OPEN = 0x2,
  ZUVO_MGMT_HDA_CBACK_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_HDA_CBACK_ACTIVE = 0x10,
  ZUVO_MGMT_HDA_CBACK_HOST_OPEN = 0x20,  // host role only
  ZUVO_MGMT_HDA_CBACK_STANDBY_ON = 0x80,
  ZUVO_MGMT_HDA_CBACK_STANDBY_OFF = 0x100,
};

enum eZUVO_MGMT_DDC_EVENT : uint32_t {
  ZUVO_MGMT_DDC_EVENT_RESET = 0x1,
  ZUVO_MGMT_DDC_EVENT_OPEN = 0x2,
  ZUVO_MGMT_DDC_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_DDC_EVENT_ACTIVE = 0x8,
};

enum eZUVO_MGMT_VCHAN_EVENT : uint32_t {
  ZUVO_MGMT_VCHAN_EVENT_RESET = 0x1,
  ZUVO_MGMT_VCHAN_EVENT_OPEN = 0x2,
  ZUVO_MGMT_VCHAN_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_VCHAN_EVENT_ACTIVE = 0x10,
};

// The values are those of the imaging and audio standby-request APDUs.
enum class standby_request : uint8_t { start = 0, stop = 1 };

// The bits of a session's standby mask.
inline constexpr uint32_t standby_display = 0x1;
inline constexpr uint32_t standby_audio = 0x2;

}  // namespace zarko
