// The thread "mgmt_ddc" and the state machine that it runs for each PRI:
//
//   init -OPEN-> connecting -FCC_OPEN-> inactive -ACTIVATE-> active
//   any of the last three -RESET-> reset_pending -FCC_RESET-> init
#include <utility>

#include "input/ddc/manager.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"

namespace zarko::ddc {
namespace {

using state = eZUVO_MGMT_DDC_STATE;
using pri_cblk = sZUVO_MGMT_DDC_PRI_CBLK;

// Only received data waits for room. The other events may come from inside our own connect or
// disconnect, and there are a few of them to a session.
void mgmt_ddc_fcc_callback(uint32_t pri, uint32_t events) {
  auto& queue = mgmt_ddc_get_master().queue;
  if (events & ZUVO_MGMT_FCC_EVENT_OPEN) {
    ZUVO_LOG_DETAIL(MGMT_DDC, "mgmt_ddc_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN [pri=%d]",
                    pri);
    msg_queue_post(queue, {EVENT_MGMT_DDC_FCC_OPEN, pri});
  }
  if (events & ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT) {
    ZUVO_LOG_DETAIL(
        MGMT_DDC, "mgmt_ddc_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT [pri=%d]", pri);
    msg_queue_post(queue, {EVENT_MGMT_DDC_FCC_OPEN_TIMEOUT, pri});
  }
  if (events & ZUVO_MGMT_FCC_EVENT_RX_DATA) {
    ZUVO_LOG_DETAIL(MGMT_DDC, "mgmt_ddc_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RX_DATA [pri=%d]",
                    pri);
    zuvo_msg_queue_put(queue, {EVENT_MGMT_DDC_FCC_RX_DATA, pri}, ZUVO_RTOS_WAIT_FOREVER);
  }
  if (events & ZUVO_MGMT_FCC_EVENT_RESET) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_SUCCESS,
                   "mgmt_ddc_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RESET [pri=%d]", pri);
    msg_queue_post(queue, {EVENT_MGMT_DDC_FCC_RESET, pri});
  }
}

// ---- Steps

void report(uint32_t pri, eZUVO_MGMT_DDC_EVENT event) {
  mgmt_ddc_get_master().session.report(pri, event);
}

void log_processing(const char* handler, const char* event_name, uint32_t pri) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "%s: Processing %s. [pri = %d]", handler, event_name, pri);
}

void refuse(const char* handler, const message& msg) {
  ZUVO_LOG_INFO_RC(MGMT_DDC, ZUVO_ERR_NOT_READY, "%s: Invalid message [msg->= 0x%x].", handler,
                   msg.type);
}

bool is_display_state_change(const message& msg) {
  return msg.type == EVENT_MGMT_DDC_DISPLAY_CONNECTED ||
         msg.type == EVENT_MGMT_DDC_DISPLAY_DISCONNECTED;
}

// A change of a display's state that nobody can be told of is no error.
void ignore_or_refuse(const char* handler, const message& msg) {
  if (!is_display_state_change(msg)) refuse(handler, msg);
}

void move_to(pri_cblk& cblk, state next) {
  cblk.state = next;
  for (const message& msg : std::exchange(cblk.set_aside, {})) {
    msg_queue_post(mgmt_ddc_get_master().queue, msg);
  }
}

void begin_reset(const char* handler, pri_cblk& cblk, uint32_t pri) {
  log_processing(handler, "EVENT_MGMT_DDC_RESET", pri);
  mgmt_ddc_get_master().fcc.disconnect(pri);
  move_to(cblk, state::reset_pending);
}

void read_one_apdu(uint32_t pri) {
  log_processing("(active)", "EVENT_MGMT_DDC_FCC_RX_DATA", pri);
  receive_apdu(pri);
}

// ---- States

void init_processing(pri_cblk& cblk, const message& msg) {
  constexpr const char* handler = "(init)";
  switch (msg.type) {
    case EVENT_MGMT_DDC_OPEN:
      log_processing(handler, "EVENT_MGMT_DDC_OPEN", msg.pri);
      mgmt_ddc_get_master().fcc.connect(msg.pri, mgmt_ddc_fcc_callback);
      return move_to(cblk, state::connecting);
    case EVENT_MGMT_DDC_RESET:
      log_processing(handler, "EVENT_MGMT_DDC_RESET", msg.pri);
      return report(msg.pri, ZUVO_MGMT_DDC_EVENT_RESET);
    default: return ignore_or_refuse(handler, msg);
  }
}

void connecting_processing(pri_cblk& cblk, const message& msg) {
  constexpr const char* handler = "(connecting)";
  switch (msg.type) {
    case EVENT_MGMT_DDC_FCC_OPEN:
      log_processing(handler, "EVENT_MGMT_DDC_FCC_OPEN", msg.pri);
      cblk.deferred_rx_events = 0;
      report(msg.pri, ZUVO_MGMT_DDC_EVENT_OPEN);
      return move_to(cblk, state::inactive);
    case EVENT_MGMT_DDC_FCC_OPEN_TIMEOUT:
      log_processing(handler, "EVENT_MGMT_DDC_FCC_OPEN_TIMEOUT", msg.pri);
      report(msg.pri, ZUVO_MGMT_DDC_EVENT_OPEN_TIMEOUT);
      return move_to(cblk, state::init);
    case EVENT_MGMT_DDC_RESET: return begin_reset(handler, cblk, msg.pri);
    case EVENT_MGMT_DDC_DISPLAY_CONNECTED:
    case EVENT_MGMT_DDC_DISPLAY_DISCONNECTED: return cblk.set_aside.push_back(msg);
    default: return refuse(handler, msg);
  }
}

void inactive_processing(pri_cblk& cblk, const message& msg) {
  constexpr const char* handler = "(inactive)";
  switch (msg.type) {
    case EVENT_MGMT_DDC_FCC_RX_DATA:
      log_processing(handler, "EVENT_MGMT_DDC_FCC_RX_DATA", msg.pri);
      ++cblk.deferred_rx_events;
      return;
    case EVENT_MGMT_DDC_RESET: return begin_reset(handler, cblk, msg.pri);
    case EVENT_MGMT_DDC_ACTIVATE:
      log_processing(handler, "EVENT_MGMT_DDC_ACTIVATE", msg.pri);
      // Before the report: the host application may send its layout as soon as it hears of it.
      if (zuvo_device_is_client) announce_displays(msg.pri);
      report(msg.pri, ZUVO_MGMT_DDC_EVENT_ACTIVE);
      move_to(cblk, state::active);
      for (; cblk.deferred_rx_events > 0; --cblk.deferred_rx_events) read_one_apdu(msg.pri);
      return;
    default: return ignore_or_refuse(handler, msg);
  }
}

// Only the client role's front end posts the last four.
void active_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_MGMT_DDC_FCC_RX_DATA: return read_one_apdu(msg.pri);
    case EVENT_MGMT_DDC_RESET: return begin_reset(__func__, cblk, msg.pri);
    case EVENT_MGMT_DDC_DISPLAY_CONNECTED:
      log_processing(__func__, "EVENT_MGMT_DDC_DISPLAY_CONNECTED", msg.pri);
      return display_state_change_process(msg.pri, msg.display, display_state::connected);
    case EVENT_MGMT_DDC_DISPLAY_DISCONNECTED:
      log_processing(__func__, "EVENT_MGMT_DDC_DISPLAY_DISCONNECTED", msg.pri);
      return display_state_change_process(msg.pri, msg.display, display_state::disconnected);
    case EVENT_MGMT_DDC_SWAP_DISPLAY:
      log_processing(__func__, "EVENT_MGMT_DDC_SWAP_DISPLAY", msg.pri);
      return swap_displays(msg.pri, msg.display, msg.other_display);
    case EVENT_MGMT_DDC_TOGGLE_HOTPLUG:
      log_processing(__func__, "EVENT_MGMT_DDC_TOGGLE_HOTPLUG", msg.pri);
      return toggle_hotplug_process(msg.pri, msg.display);
    default: return refuse(__func__, msg);
  }
}

void reset_pending_processing(pri_cblk& cblk, const message& msg) {
  switch (msg.type) {
    case EVENT_MGMT_DDC_FCC_RESET:
    case EVENT_MGMT_DDC_FCC_OPEN_TIMEOUT:
      log_processing(__func__, "EVENT_MGMT_DDC_FCC_RESET", msg.pri);
      undo_peer_changes(msg.pri);
      report(msg.pri, ZUVO_MGMT_DDC_EVENT_RESET);
      return move_to(cblk, state::init);
    case EVENT_MGMT_DDC_RESET: return log_processing(__func__, "EVENT_MGMT_DDC_RESET", msg.pri);
    default: return ignore_or_refuse(__func__, msg);
  }
}

[[noreturn]] void mgmt_ddc_thread_entry() {
  if (zuvo_device_is_client) {
    const display_set found = discover_displays(platform::list_monitors());
    with_displays(0, [&](display_set& set) { set = found; });
  }
  for (;;) mgmt_ddc_dispatch(zuvo_msg_queue_get(mgmt_ddc_get_master().queue));
}

}  // namespace

void mgmt_ddc_dispatch(const message& msg) {
  pri_cblk& cblk = mgmt_ddc_get_pri_cblk(msg.pri);
  switch (cblk.state) {
    case state::init: return init_processing(cblk, msg);
    case state::connecting: return connecting_processing(cblk, msg);
    case state::inactive: return inactive_processing(cblk, msg);
    case state::active: return active_processing(cblk, msg);
    case state::reset_pending: return reset_pending_processing(cblk, msg);
  }
}

void mgmt_ddc_master_fsm_init() {
  zuvo_rtos_thread_create({.name = "mgmt_ddc", .entry = mgmt_ddc_thread_entry});
}

}  // namespace zarko::ddc
