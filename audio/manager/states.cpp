// The thread "mgmt_hda" and the state machine that it runs for each PRI:
//
//   INIT -OPEN-> CONNECTING -FCC_OPEN-> INACTIVE -ACTIVATE-> ACTIVE
//   CONNECTING, INACTIVE or ACTIVE -RESET-> RESET_PENDING -FCC_RESET-> INIT
//
// A reset requested before the fcc opened completes with the next message of any kind. Receive
// events before activation are counted and replayed at activation.
#include <algorithm>
#include <array>
#include <string_view>

#include "audio/client/soft_client.h"
#include "audio/device/device_ops.h"
#include "audio/manager/manager.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/rtos.h"

namespace zarko::hda {
namespace {

void report(sZUVO_MGMT_HDA_CBLK& cblk, uint32_t pri, uint32_t event) {
  cblk.session.report(pri, event);
}

// A session that ends takes the microphone with it, as a STOP from its server would: the next
// server has to ask for it again.
void begin_reset(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, uint32_t pri) {
  if (zuvo_device_is_client) {
    soft_hda_client_set_audio_input_started_flag(0);
    zuvo_audio_dev_input_close();
  }
  record.rx_pending = 0;
  cblk.fcc.disconnect(pri);
  record.state = MGMT_HDA_STATE_RESET_PENDING;
}

void init_processing(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, const message& msg) {
  switch (msg.event) {
    case EVENT_HDA_OPEN:
      ZUVO_LOG_DETAIL(MGMT_HDA, "init_processing: Processing EVENT_HDA_OPEN. [pri = %d]", msg.pri);
      if (!zuvo_device_is_client) report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_HOST_OPEN);
      record.rx_pending = 0;
      cblk.fcc.connect(msg.pri, mgmt_hda_fcc_callback);
      record.state = MGMT_HDA_STATE_CONNECTING;
      return;
    case EVENT_HDA_RESET:
      ZUVO_LOG_DETAIL(MGMT_HDA, "init_processing: Processing EVENT_HDA_RESET. [pri = %d]", msg.pri);
      return report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_RESET);
    case EVENT_HDA_CODEC_CMD:
      ZUVO_LOG_DETAIL(MGMT_HDA, "init_processing: Received EVENT_HDA_CODEC_CMD. [pri = %d]",
                      msg.pri);
      return;
    default:
      return ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_NOT_READY,
                              "init_processing: Invalid message [msg->= 0x%x].", msg.event);
  }
}

void connecting_processing(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, const message& msg) {
  switch (msg.event) {
    case EVENT_HDA_FCC_OPEN:
      ZUVO_LOG_DETAIL(MGMT_HDA, "connecting_processing: Processing EVENT_HDA_FCC_OPEN. [pri = %d]",
                      msg.pri);
      record.fcc_open = true;
      break;
    case EVENT_HDA_RESET:
      ZUVO_LOG_DETAIL(MGMT_HDA, "connecting_processing: Processing EVENT_HDA_RESET. [pri = %d]",
                      msg.pri);
      return begin_reset(cblk, record, msg.pri);
    case EVENT_HDA_FCC_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(MGMT_HDA,
                      "connecting_processing: Processing EVENT_HDA_FCC_OPEN_TIMEOUT. [pri = %d]",
                      msg.pri);
      report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_OPEN_TIMEOUT);
      record.state = MGMT_HDA_STATE_INIT;
      return;
    case EVENT_HDA_CODEC_CMD:
      ZUVO_LOG_DETAIL(MGMT_HDA, "connecting_processing: Received EVENT_HDA_CODEC_CMD. [pri = %d]",
                      msg.pri);
      break;
    default:
      ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_NOT_READY,
                       "connecting_processing: Invalid message [msg->= 0x%x].", msg.event);
      break;
  }
  if (record.fcc_open) {
    report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_OPEN);
    record.state = MGMT_HDA_STATE_INACTIVE;
  }
}

// The counted events go back on the queue without waiting; any that find no room stay counted
// for the thread to read itself, since it must not wait on its own queue.
void replay_pending(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, uint32_t pri) {
  for (; record.rx_pending > 0; --record.rx_pending) {
    if (zuvo_msg_queue_put(cblk.queue, {EVENT_HDA_FCC_RX_DATA, pri}, ZUVO_RTOS_NO_WAIT)) break;
  }
  for (; record.rx_pending > 0; --record.rx_pending) {
    if (const eZUVO_ERR status = mgmt_hda_apdu_fcc_receive_and_decode(pri, cblk)) {
      ZUVO_LOG_ERROR(MGMT_HDA, status,
                     "active_processing: mgmt_hda_apdu_fcc_receive_and_decode() failed");
    }
  }
}

void inactive_processing(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, const message& msg) {
  switch (msg.event) {
    case EVENT_HDA_ACTIVATE:
      ZUVO_LOG_DETAIL(MGMT_HDA, "inactive_processing: Processing EVENT_HDA_ACTIVATE. [pri = %d]",
                      msg.pri);
      replay_pending(cblk, record, msg.pri);
      report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_ACTIVE);
      record.state = MGMT_HDA_STATE_ACTIVE;
      return;
    case EVENT_HDA_RESET:
      ZUVO_LOG_DETAIL(MGMT_HDA, "inactive_processing: Processing EVENT_HDA_RESET. [pri = %d]",
                      msg.pri);
      return begin_reset(cblk, record, msg.pri);
    case EVENT_HDA_FCC_RX_DATA:
      ZUVO_LOG_DETAIL(MGMT_HDA, "inactive_processing: Processing EVENT_HDA_FCC_RX_DATA. [pri = %d]",
                      msg.pri);
      ++record.rx_pending;
      return;
    case EVENT_HDA_CODEC_CMD:
      ZUVO_LOG_DETAIL(MGMT_HDA, "inactive_processing: Received EVENT_HDA_CODEC_CMD. [pri = %d]",
                      msg.pri);
      return;
    default:
      return ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_NOT_READY,
                              "inactive_processing: Invalid message [msg->= 0x%x].", msg.event);
  }
}

void active_processing(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, const message& msg) {
  switch (msg.event) {
    case EVENT_HDA_FCC_RX_DATA:
      ZUVO_LOG_DETAIL(MGMT_HDA, "active_processing: Processing EVENT_HDA_FCC_RX_DATA. [pri = %d]",
                      msg.pri);
      if (const eZUVO_ERR status = mgmt_hda_apdu_fcc_receive_and_decode(msg.pri, cblk)) {
        ZUVO_LOG_ERROR(MGMT_HDA, status,
                       "active_processing: mgmt_hda_apdu_fcc_receive_and_decode() failed");
      }
      return;
    case EVENT_HDA_RESET:
      ZUVO_LOG_DETAIL(MGMT_HDA, "active_processing: Processing EVENT_HDA_RESET. [pri = %d]",
                      msg.pri);
      return begin_reset(cblk, record, msg.pri);
    case EVENT_HDA_TIMER_EXPIRED:
      return ZUVO_LOG_DETAIL(
          MGMT_HDA, "active_processing: Processing EVENT_HDA_TIMER_EXPIRED. [pri = %d]", msg.pri);
    case EVENT_HDA_CODEC_CMD:
      return ZUVO_LOG_DETAIL(
          MGMT_HDA, "active_processing: Processing EVENT_HDA_CODEC_CMD. [pri = %d]", msg.pri);
    case EVENT_HDA_STANDBY_ON:
      ZUVO_LOG_DETAIL(MGMT_HDA, "active_processing: Processing EVENT_HDA_STANDBY_ON. [pri = %d]",
                      msg.pri);
      return report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_STANDBY_ON);
    case EVENT_HDA_STANDBY_OFF:
      ZUVO_LOG_DETAIL(MGMT_HDA, "active_processing: Processing EVENT_HDA_STANDBY_OFF. [pri = %d]",
                      msg.pri);
      return report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_STANDBY_OFF);
    default:
      return ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_NOT_READY,
                              "active_processing: Invalid message [msg->= 0x%x].", msg.event);
  }
}

void reset_pending_processing(sZUVO_MGMT_HDA_CBLK& cblk, pri_record& record, const message& msg) {
  switch (msg.event) {
    case EVENT_HDA_FCC_RESET:
    case EVENT_HDA_FCC_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(MGMT_HDA,
                      "reset_pending_processing: Processing EVENT_HDA_FCC_RESET. [pri = %d]",
                      msg.pri);
      record.fcc_open = false;
      break;
    case EVENT_HDA_RESET:
      ZUVO_LOG_DETAIL(MGMT_HDA, "reset_pending_processing: Processing EVENT_HDA_RESET. [pri = %d]",
                      msg.pri);
      break;
    default:
      ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_NOT_READY,
                       "reset_pending_processing: Invalid message [msg->= 0x%x].", msg.event);
      break;
  }
  if (!record.fcc_open) {
    report(cblk, msg.pri, ZUVO_MGMT_HDA_CBACK_RESET);
    record.state = MGMT_HDA_STATE_INIT;
  }
}

[[noreturn]] void zuvo_mgmt_hda_thread_entry(sZUVO_MGMT_HDA_CBLK& cblk) {
  if (cblk.magic != sZUVO_MGMT_HDA_MAGIC) ZUVO_FATAL();
  for (;;) mgmt_hda_process_message(cblk, zuvo_msg_queue_get(cblk.queue));
}

// Nothing arms the timer in this system, so TIMER_EXPIRED never comes.
[[maybe_unused]] eZUVO_ERR mgmt_hda_timer_restart(sZUVO_VTIMER& timer) {
  vtimer_restart(timer, 1);
  return ZUVO_SUCCESS;
}

void mgmt_hda_timer_cback(uint32_t pri) {
  sZUVO_MGMT_HDA_CBLK& cblk = mgmt_hda_get_cblk();
  zuvo_vtimer_deactivate(*cblk.pris[pri].timer);
  msg_queue_post(cblk.queue, {EVENT_HDA_TIMER_EXPIRED, pri});
}

eZUVO_ERR mgmt_hda_timer_create(sZUVO_MGMT_HDA_CBLK& cblk, uint32_t pri) {
  static constexpr const char* names[] = {"hda_timer_0"};
  static_assert(std::size(names) == max_pris);
  const eZUVO_ERR status = zuvo_vtimer_create(
      cblk.pris[pri].timer, {.name = names[pri], .callback = [pri] { mgmt_hda_timer_cback(pri); }});
  if (status) ZUVO_FATAL();
  return status;
}

// The reset event must not be lost however full the queue is, and there is one to a session.
void queue_fcc_event(sZUVO_MGMT_HDA_CBLK& cblk, uint32_t pri, eZUVO_MGMT_HDA_EVENT event) {
  if (event == EVENT_HDA_FCC_RESET) return msg_queue_post(cblk.queue, {event, pri});
  if (zuvo_msg_queue_put(cblk.queue, {event, pri}, ZUVO_RTOS_WAIT_FOREVER)) ZUVO_FATAL();
}

// What each bit of a control-channel notice queues, and the whole line that says so.
struct fcc_event {
  uint32_t bit;
  eZUVO_MGMT_HDA_EVENT event;
  const char* line;  // converts the PRI alone
};

// clang-format off
constexpr auto fcc_events = std::to_array<fcc_event>({
    {ZUVO_MGMT_FCC_EVENT_OPEN, EVENT_HDA_FCC_OPEN, "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN [pri=%d]"},
    {ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT, EVENT_HDA_FCC_OPEN_TIMEOUT, "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT [pri=%d]"},
    {ZUVO_MGMT_FCC_EVENT_RX_DATA, EVENT_HDA_FCC_RX_DATA, "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RX_DATA [pri=%d]"},
    {ZUVO_MGMT_FCC_EVENT_RESET, EVENT_HDA_FCC_RESET, "mgmt_hda_fcc_callback: queuing ZUVO_MGMT_FCC_EVENT_RESET [pri=%d]"},
});
// clang-format on

// The lines are formats from the table, so the compiler cannot check them: each must end with the
// PRI's conversion and hold no other.
static_assert(std::ranges::all_of(fcc_events, [](const fcc_event& row) {
  const std::string_view line = row.line;
  return line.ends_with(" [pri=%d]") && std::ranges::count(line, '%') == 1;
}));

}  // namespace

void mgmt_hda_process_message(sZUVO_MGMT_HDA_CBLK& cblk, const message& msg) {
  if (msg.pri >= max_pris) ZUVO_FATAL();
  pri_record& record = cblk.pris[msg.pri];
  switch (record.state) {
    case MGMT_HDA_STATE_INIT: return init_processing(cblk, record, msg);
    case MGMT_HDA_STATE_CONNECTING: return connecting_processing(cblk, record, msg);
    case MGMT_HDA_STATE_INACTIVE: return inactive_processing(cblk, record, msg);
    case MGMT_HDA_STATE_ACTIVE: return active_processing(cblk, record, msg);
    case MGMT_HDA_STATE_RESET_PENDING: return reset_pending_processing(cblk, record, msg);
    default: ZUVO_FATAL();
  }
}

void mgmt_hda_fcc_callback(uint32_t pri, uint32_t events) {
  sZUVO_MGMT_HDA_CBLK& cblk = mgmt_hda_get_cblk();
  if (cblk.magic != sZUVO_MGMT_HDA_MAGIC) ZUVO_FATAL();
  for (const fcc_event& each : fcc_events) {
    if (events & each.bit) {
      ZUVO_LOG_DETAIL(MGMT_HDA, each.line, pri);
      queue_fcc_event(cblk, pri, each.event);
    }
  }
}

eZUVO_ERR mgmt_hda_chan_fsm_init(pri_record&) { return ZUVO_SUCCESS; }

eZUVO_ERR mgmt_hda_master_fsm_init(sZUVO_MGMT_HDA_CBLK& cblk) {
  zuvo_rtos_thread_create({.name = "mgmt_hda", .priority = 0, .stack_size = 2048, .entry = [&cblk] {
                             zuvo_mgmt_hda_thread_entry(cblk);
                           }});
  return mgmt_hda_timer_create(cblk, 0);
}

}  // namespace zarko::hda
