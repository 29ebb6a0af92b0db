// The HD-audio manager's state, shared by its front end (front_end.cpp), its thread (states.cpp)
// and its APDU handlers (handlers.cpp).
//
// The front end and the fcc callback only post to the queue; everything else runs on "mgmt_hda".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/manager/apdu.h"
#include "input/apdu_channel.h"
#include "pri/media_manager.h"
#include "pri/pri.h"
#include "runtime/msg_queue.h"
#include "runtime/vtimer.h"

namespace zarko::hda {

inline constexpr uint32_t sZUVO_MGMT_HDA_MAGIC = 0x4D484441;  // "MHDA"
inline constexpr size_t queue_depth = 280;

enum eZUVO_MGMT_HDA_EVENT : uint32_t {
  EVENT_HDA_OPEN = 0,
  EVENT_HDA_RESET = 1,
  EVENT_HDA_ACTIVATE = 2,
  EVENT_HDA_FCC_OPEN = 3,
  EVENT_HDA_FCC_OPEN_TIMEOUT = 4,
  EVENT_HDA_FCC_RX_DATA = 5,
  EVENT_HDA_FCC_RESET = 6,
  EVENT_HDA_CODEC_CMD = 7,
  EVENT_HDA_TIMER_EXPIRED = 8,
  EVENT_HDA_STANDBY_ON = 9,
  EVENT_HDA_STANDBY_OFF = 10,
};

struct message {
  eZUVO_MGMT_HDA_EVENT event;
  uint32_t pri = 0;
  uint32_t unused = 0;
};

enum eZUVO_MGMT_HDA_STATE : uint32_t {
  MGMT_HDA_STATE_INIT = 0,
  MGMT_HDA_STATE_CONNECTING = 1,
  MGMT_HDA_STATE_INACTIVE = 3,
  MGMT_HDA_STATE_ACTIVE = 4,
  MGMT_HDA_STATE_RESET_PENDING = 5,
};

struct pri_record {
  eZUVO_MGMT_HDA_STATE state = MGMT_HDA_STATE_INIT;
  bool fcc_open = false;
  uint32_t rx_pending = 0;  // receive events counted while inactive
  vtimer_ptr timer;
};

struct sZUVO_MGMT_HDA_CBLK {
  uint32_t magic = sZUVO_MGMT_HDA_MAGIC;
  std::atomic<bool> initialized = false;
  sZUVO_MSG_QUEUE<message> queue = zuvo_msg_queue_create<message>("mgmt_hda", queue_depth);
  const apdu_channel fcc = apdu_channel::fcc(ZUVO_MGMT_FCC_USER_HDA, ZUVO_EVENT_CAT_MGMT_HDA);
  session_reporter session;
  std::array<pri_record, max_pris> pris;
};

sZUVO_MGMT_HDA_CBLK& mgmt_hda_get_cblk();

// Registers the thread and makes the timer.
eZUVO_ERR mgmt_hda_master_fsm_init(sZUVO_MGMT_HDA_CBLK& cblk);

// What the thread does with one message: the handler of its PRI's state.
void mgmt_hda_process_message(sZUVO_MGMT_HDA_CBLK& cblk, const message& msg);

// Each PRI's record needs nothing more than its defaults.
eZUVO_ERR mgmt_hda_chan_fsm_init(pri_record& record);

// The fcc's callback for user type 3.
void mgmt_hda_fcc_callback(uint32_t pri, uint32_t events);

// One received APDU, in state ACTIVE.
eZUVO_ERR mgmt_hda_apdu_fcc_receive_and_decode(uint32_t pri, sZUVO_MGMT_HDA_CBLK& cblk);

// Builds and sends one APDU; ZUVO_ERR_INVALID_PARAM for one outside the table, which is not sent.
eZUVO_ERR mgmt_hda_apdu_fcc_encode_and_send(uint8_t type, uint8_t subtype, uint32_t value,
                                            uint32_t pri, uint32_t* sent = nullptr);

// The host role's playback hook, which has nothing to do here.
enum playback_status : uint32_t { STATUS_PLAY = 0, STATUS_STANDBY = 1 };
eZUVO_ERR soft_hda_host_set_playback_status(playback_status status);

}  // namespace zarko::hda
