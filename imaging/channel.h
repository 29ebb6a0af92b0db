// The imaging channel: what the manager's front end, its state machine and its codec share.
//
// All of it belongs to "mgmt_img", except what is atomic or has a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "imaging/capabilities.h"
#include "imaging/client_topology.h"
#include "imaging/control/control_user.h"
#include "imaging/events.h"
#include "imaging/host_hooks.h"
#include "imaging/transport.h"
#include "pri/media_manager.h"

namespace zarko::img {

class codec;

enum eZUVO_MGMT_IMG_CHAN_STATE : uint32_t {
  MGMT_IMG_CHAN_STATE_INIT = 0,
  MGMT_IMG_CHAN_STATE_OPEN = 1,  // both control channels are up
  MGMT_IMG_CHAN_STATE_ACTIVE = 3,
  MGMT_IMG_CHAN_STATE_RESET = 4,  // waiting for both to close, and for the codec to go idle
};

struct sZUVO_MGMT_IMG_CHAN {
  sZUVO_MGMT_IMG_CHAN(img_transport& network, soft_img_hooks& host_hooks, bool (*teardown_query)())
      : transport{network}, hooks{host_hooks}, in_teardown{teardown_query} {}

  void raise(eZUVO_MGMT_IMG_EVENT event,
             eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE) {
    session.report(only_pri, event, cause);
  }

  img_transport& transport;
  soft_img_hooks& hooks;
  bool (*const in_teardown)();

  event_queue events;
  session_reporter session;
  control_user fcc{fcc_traits, transport.fcc(), events};
  control_user ufcc{ufcc_traits, transport.ufcc(), events};
  client_topology topology;
  img::codec* codec = nullptr;  // the manager owns it

  std::atomic<eZUVO_MGMT_IMG_CHAN_STATE> state{MGMT_IMG_CHAN_STATE_INIT};

  // From zuvo_mgmt_img_open.
  std::atomic<bool> selective_ack{false};
  std::atomic<bool> power_saving_supported{false};
  std::atomic<bool> standby_supported{false};
  std::atomic<bool> user_config_supported{false};

  // From activation.
  std::atomic<uint32_t> video_protocol{0};

  std::atomic<uint32_t> mtu{0};
  bool display_connected = false;  // seen while OPEN
};

// Runs the handler of the channel's state.
eZUVO_ERR mgmt_img_execute_chan_fsm(sZUVO_MGMT_IMG_CHAN& chan, const sZUVO_MGMT_IMG_MSG& message);

}  // namespace zarko::img
