// The virtual-channel manager: the media manager that the session manager initialises, opens,
// activates and resets like the others (pri/media_manager.h).
//
// Its thread "mgmt_vchan" runs one state machine per PRI: it connects the reliable transport when
// the session opens, opens the application (vchan/app.h) when the session activates, feeds it the
// control APDUs and close ticks, and resets everything when the session ends. The public calls only
// post to it, and write the local capability record under the PRI lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "pri/interop_ctxt.h"
#include "pri/media_manager.h"
#include "runtime/msg_queue.h"
#include "vchan/app.h"

namespace zarko {

enum eZUVO_MGMT_VCHAN_STATE : uint32_t {
  ZUVO_MGMT_VCHAN_STATE_INIT = 0,
  ZUVO_MGMT_VCHAN_STATE_CONNECTING = 1,
  ZUVO_MGMT_VCHAN_STATE_INACTIVE = 2,
  ZUVO_MGMT_VCHAN_STATE_ACTIVE = 3,
  ZUVO_MGMT_VCHAN_STATE_RESET_PENDING = 4,
};

enum eZUVO_MGMT_VCHAN_MSG_EVENT : uint32_t {
  EVENT_VCHAN_OPEN = 0,
  EVENT_VCHAN_RESET = 1,
  EVENT_VCHAN_ACTIVATE = 2,
  EVENT_VCHAN_TRANSPORT_OPEN = 4,
  EVENT_VCHAN_TRANSPORT_OPEN_TIMEOUT = 5,
  EVENT_VCHAN_TRANSPORT_RESET = 6,
  EVENT_VCHAN_APP_RX_CNTL_APDU = 7,
  EVENT_VCHAN_CLOSE_TIMER = 9,
};

struct sZUVO_MGMT_VCHAN_MSG {
  uint32_t event;
  uint32_t pri;
  std::array<uint8_t, vchan_cntl_apdu_size> apdu;  // EVENT_VCHAN_APP_RX_CNTL_APDU only
  uint32_t length;
};

inline constexpr uint32_t vchan_max_saved_apdus = 24;
inline constexpr uint32_t vchan_max_pris = 1;

struct vchan_pri_block {
  std::atomic<uint32_t> state{ZUVO_MGMT_VCHAN_STATE_INIT};
  uint32_t num_saved_apdus = 0;
  std::array<std::array<uint8_t, vchan_cntl_apdu_size>, vchan_max_saved_apdus> saved_apdus{};
  sZUVO_VCHAN_APP app;
};

struct sZUVO_MGMT_VCHAN_CBLK {
  static constexpr uint32_t expected_magic = 0x5643484E;  // "VCHN"
  uint32_t magic = expected_magic;
  std::array<vchan_pri_block, vchan_max_pris> pris;
  sZUVO_MSG_QUEUE<sZUVO_MGMT_VCHAN_MSG> queue =
      zuvo_msg_queue_create<sZUVO_MGMT_VCHAN_MSG>("mgmt_vchan", 1280);
  session_reporter session;
  std::atomic<bool> initialised{false};
};

// Once, at start-up: makes the threads and transports and loads the plug-ins.
eZUVO_ERR zuvo_mgmt_vchan_init(std::string_view args);
eZUVO_ERR zuvo_mgmt_vchan_exit();
eZUVO_ERR zuvo_mgmt_vchan_open(uint32_t pri, session_cback cback);
eZUVO_ERR zuvo_mgmt_vchan_reset(uint32_t pri);
eZUVO_ERR zuvo_mgmt_vchan_activate(uint32_t pri);

// The virtual-channel parts of a local capability record, as this end offers them.
void vchan_offer(const vchan_config& config, vchan_capabilities& vchan,
                 uvchan_capabilities& uvchan);

// The limits that a negotiated record gives: channels, datagram size, unreliable channels.
struct vchan_limits {
  uint32_t chans;
  uint32_t dgram_size;
  uint32_t uchans;
};
vchan_limits vchan_negotiated_limits(const vchan_capabilities& vchan,
                                     const uvchan_capabilities& uvchan);

// Null before initialisation. The application of a PRI.
sZUVO_VCHAN_APP* mgmt_vchan_app_of(uint32_t pri);
bool mgmt_vchan_is_initialised();

}  // namespace zarko
