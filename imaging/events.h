// The messages of "mgmt_img" and the three ways to send one.
//
// The thread can be held up for as long as the host application takes to repaint, so its queue can
// fill. What must not be lost is posted beyond the queue's capacity; the number of such messages is
// bounded by our own logic. Only a thread that the manager never waits for may wait for room.
#pragma once

#include <cstdint>

#include "runtime/event_log.h"
#include "runtime/msg_queue.h"

namespace zarko::img {

inline constexpr uint32_t only_pri = 0;

enum eZUVO_MGMT_IMG_MSG_EVENT : uint32_t {
  EVENT_RESET = 1,
  EVENT_OPEN = 2,
  EVENT_ACTIVATE = 3,
  EVENT_DEACTIVATE = 4,
  EVENT_PAUSE = 5,
  EVENT_RESUME = 6,
  EVENT_ENV_UPDATE = 7,
  EVENT_LOG_TIMER_EXPIRY = 8,
  EVENT_PERF_TIMER_EXPIRY = 9,
  EVENT_FCC_OPEN = 10,
  EVENT_FCC_OPEN_TIMEOUT = 11,
  EVENT_FCC_RESET = 12,
  EVENT_FCC_RX_DATA = 13,
  EVENT_UFCC_OPEN = 14,
  EVENT_UFCC_OPEN_TIMEOUT = 15,
  EVENT_UFCC_RESET = 16,
  EVENT_UFCC_RX_DATA = 17,
  EVENT_TX_TIMER_EXPIRY = 18,
  EVENT_ACTIVE_NOTIFY = 19,
  EVENT_POST_RESET = 20,
  EVENT_DISPLAY_CONFIG_CHANGE = 24,
  EVENT_VIC_CHANGE = 25,
  EVENT_ENCODER_EVENT = 27,
  EVENT_ENCODE_NEXT_FRAME = 28,
  EVENT_ENCODER_DEVICE = 29,
  EVENT_ORSEN5500_FORCED_UPDATE = 30,
  EVENT_KEEPALIVE_TIMER_EXPIRY = 31,
  EVENT_FRONTEND_KICK = 32,
  EVENT_TOPOLOGY_TIMER_EXPIRY = 33,
  EVENT_SET_TOPOLOGY = 34,
  EVENT_ORSEN5500 = 35,
  EVENT_HOOK_36 = 36,
  EVENT_HOOK_37 = 37,
  SLICE_READY_EVENT = 38,
  EVENT_DECODER_THREAD_DONE = 39,
  EVENT_PUSH_TOPOLOGY = 40,
  EVENT_DDC_DISPLAY_CONNECTED = 41,
  EVENT_DDC_DISPLAY_DISCONNECTED = 42,
  EVENT_STANDBY_ON = 43,
  EVENT_STANDBY_OFF = 44,
  // A timer's callback may not send, so the requests that fall due are sent from the thread.
  EVENT_RETRANS_TIMER_EXPIRY = 45,
};

struct sZUVO_MGMT_IMG_MSG {
  eZUVO_MGMT_IMG_MSG_EVENT code;
  uint32_t word = 0;   // the thread that is done; the setting that changed
  uint64_t value = 0;  // the setting's value; the argument of EVENT_ORSEN5500
};

// The messages that come too often to be logged one by one.
constexpr bool is_frequent(eZUVO_MGMT_IMG_MSG_EVENT code) {
  return code == EVENT_PERF_TIMER_EXPIRY || code == EVENT_FRONTEND_KICK ||
         code == EVENT_RETRANS_TIMER_EXPIRY ||
         (code >= EVENT_ENCODER_EVENT && code <= EVENT_ORSEN5500_FORCED_UPDATE) ||
         (code >= EVENT_ORSEN5500 && code <= EVENT_DECODER_THREAD_DONE);
}

class event_queue {
 public:
  // Never lost, and never waits.
  void post(sZUVO_MGMT_IMG_MSG message) { msg_queue_post(queue_, message); }

  void put_waiting(sZUVO_MGMT_IMG_MSG message) {
    zuvo_msg_queue_put(queue_, message, ZUVO_RTOS_WAIT_FOREVER);
  }

  // Whether there was room.
  [[nodiscard]] bool try_put(sZUVO_MGMT_IMG_MSG message) {
    return zuvo_msg_queue_put(queue_, message, ZUVO_RTOS_NO_WAIT) == ZUVO_SUCCESS;
  }

  eZUVO_ERR put_or_log(sZUVO_MGMT_IMG_MSG message) {
    if (try_put(message)) return ZUVO_SUCCESS;
    ZUVO_LOG_CRITICAL(MGMT_IMG, ZUVO_ERR_TIMEOUT,
                      "ERROR: zuvo_msg_queue_put failed on event 0x%x for PRI %u!", message.code,
                      only_pri);
    return ZUVO_ERR_FAILURE;
  }

  sZUVO_MGMT_IMG_MSG get() { return zuvo_msg_queue_get(queue_); }

 private:
  static constexpr size_t depth = 512;

  sZUVO_MSG_QUEUE<sZUVO_MGMT_IMG_MSG> queue_ =
      zuvo_msg_queue_create<sZUVO_MGMT_IMG_MSG>("mgmt_img", depth);
};

}  // namespace zarko::img
