// The DDC manager's state, shared by its front end (ddc.cpp), its state machine (states.cpp) and
// its exchanges with the peer (exchange.cpp).
//
// Lock order: `mutex` is a leaf, but for the event log. Nothing is sent and no callback is called
// under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "input/apdu_channel.h"
#include "input/ddc/displays.h"
#include "input/ddc/message.h"
#include "pri/pri.h"
#include "runtime/fatal.h"
#include "runtime/msg_queue.h"

namespace zarko::ddc {

inline constexpr size_t queue_depth = 32;

enum class eZUVO_MGMT_DDC_STATE { init, connecting, inactive, active, reset_pending };

struct sZUVO_MGMT_DDC_PRI_CBLK {
  // "mgmt_ddc" alone.
  eZUVO_MGMT_DDC_STATE state = eZUVO_MGMT_DDC_STATE::init;
  uint32_t deferred_rx_events = 0;
  std::vector<message> set_aside;  // until the channel's handshake is over

  display_set set;  // under the master's mutex
};

struct sZUVO_MGMT_DDC_MASTER {
  std::atomic<bool> initialized = false;
  sZUVO_MSG_QUEUE<message> queue = zuvo_msg_queue_create<message>("mgmt_ddc_mq", queue_depth);
  const apdu_channel fcc = apdu_channel::fcc(ZUVO_MGMT_FCC_USER_DDC, ZUVO_EVENT_CAT_MGMT_DDC);
  session_reporter session;
  std::atomic<bool> has_session_cback = false;

  sZUVO_RTOS_MUTEX mutex;
  ddc_img_cback img_cback;
  std::array<sZUVO_MGMT_DDC_PRI_CBLK, max_pris> pris;
};

sZUVO_MGMT_DDC_MASTER& mgmt_ddc_get_master();

// Fatal before init, and for a PRI that does not exist.
sZUVO_MGMT_DDC_PRI_CBLK& mgmt_ddc_get_pri_cblk(uint32_t pri);

// Runs `use` on the PRI's displays, under the mutex.
auto with_displays(uint32_t pri, auto use) {
  display_set& set = mgmt_ddc_get_pri_cblk(pri).set;
  const std::scoped_lock lock{mgmt_ddc_get_master().mutex};
  return use(set);
}

inline display copy_of_display(uint32_t pri, uint32_t index) {
  ZUVO_ASSERT(index < ddc_max_displays);
  return with_displays(pri, [&](const display_set& set) { return set.displays[index]; });
}

// Registers the thread.
void mgmt_ddc_master_fsm_init();
// Runs one message through its PRI's state machine: what the thread does with each.
void mgmt_ddc_dispatch(const message& msg);

// ---- Exchanges with the peer, on "mgmt_ddc"

void announce_displays(uint32_t pri);
void display_state_change_process(uint32_t pri, uint32_t index, display_state state);
void swap_displays(uint32_t pri, uint32_t a, uint32_t b);
void toggle_hotplug_process(uint32_t pri, uint32_t index);

void receive_apdu(uint32_t pri);
void undo_peer_changes(uint32_t pri);

}  // namespace zarko::ddc
