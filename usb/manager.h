// The USB manager's state: one block for the manager and one channel block for each PRI, shared by
// its front end (usb.cpp), its two state machines (client_states.cpp, host_states.cpp) and its
// APDU exchanges (exchange.cpp).
//
// A channel's state changes only on "mgmt_usb"; the front end reads it, so it is atomic. The fcc
// callback and the ping timer only post.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "input/apdu_channel.h"
#include "pri/media_manager.h"
#include "pri/pri.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"
#include "usb/apdu.h"

namespace zarko::usb {

inline constexpr uint32_t usb_magic = 0x0055'5342;  // "USB"
inline constexpr size_t queue_depth = 65;

enum class eZUVO_MGMT_USB_STATE : uint32_t {
  init = 0,
  connecting = 1,
  inactive = 2,
  active = 3,
  reset_pending = 4,
};

enum eZUVO_MGMT_USB_MSG_EVENT : uint32_t {
  EVENT_USB_OPEN = 0,
  EVENT_USB_RESET = 1,
  EVENT_USB_ACTIVATE = 2,
  EVENT_USB_FCC_OPEN = 3,
  EVENT_USB_FCC_OPEN_TIMEOUT = 4,
  EVENT_USB_FCC_RX_DATA = 5,
  EVENT_USB_FCC_RESET = 6,
  EVENT_USB_PING_TIMER = 7,
  // What a software USB stack would post; nothing in this system does.
  EVENT_USB_USBC_FAILURE = 8,
  EVENT_USB_OUSBH_RHRST = 10,
  EVENT_USB_OUSBH_FLIST_REQ = 11,
  EVENT_USB_OUSBH_FAILURE = 12,
  EVENT_USB_EUSBH_FLIST_REQ = 13,
  EVENT_USB_EUSBH_FAILURE = 14,
};

struct sZUVO_MGMT_USB_MSG {
  eZUVO_MGMT_USB_MSG_EVENT event;
  uint32_t pri;
};

struct sZUVO_MGMT_USB_CBLK;

struct sZUVO_MGMT_USB_CHAN {
  sZUVO_MGMT_USB_CBLK* manager = nullptr;
  std::array<uint8_t, usb_apdu_buffer_size> apdu{};
  rtos_timer_ptr ping_timer;  // client role
  std::atomic<eZUVO_MGMT_USB_STATE> state = eZUVO_MGMT_USB_STATE::init;
  uint32_t pri = 0;
  uint32_t ping_session_id = 0;
  uint32_t second_word = 0;  // cleared with the state, otherwise unused
  // Host role, from the negotiated record at open.
  bool urb_capable = false;
  bool ohci_capable = false;
  bool ehci_capable = false;
  uint32_t held_rx_events = 0;  // while INACTIVE
};

struct sZUVO_MGMT_USB_CBLK {
  bool is_client = true;
  uint32_t num_pris = max_pris;
  uint32_t magic = usb_magic;
  sZUVO_MSG_QUEUE<sZUVO_MGMT_USB_MSG> queue =
      zuvo_msg_queue_create<sZUVO_MGMT_USB_MSG>("mgmt_usb", queue_depth);
  std::array<sZUVO_MGMT_USB_CHAN, max_pris> chans;
  session_reporter session;
  const apdu_channel fcc = apdu_channel::fcc(ZUVO_MGMT_FCC_USER_USB, ZUVO_EVENT_CAT_MGMT_USB);
  std::atomic<bool> initialized = false;
};

sZUVO_MGMT_USB_CBLK& mgmt_usb_get_cblk();

// ---- The state machines

// Registers "mgmt_usb" with the role's thread body.
void mgmt_usb_master_fsm_init(sZUVO_MGMT_USB_CBLK& cblk);
eZUVO_ERR mgmt_usb_chan_fsm_init(uint32_t pri, sZUVO_MGMT_USB_CHAN& chan);
void mgmt_usb_reset_chan_state(sZUVO_MGMT_USB_CHAN& chan);

[[noreturn]] void zuvo_mgmt_usb_client_thread_entry(sZUVO_MGMT_USB_CBLK& cblk);
[[noreturn]] void zuvo_mgmt_usb_blade_thread_entry(sZUVO_MGMT_USB_CBLK& cblk);

// Posts what the fcc reports. State events are never lost; received data is dropped from a full
// queue, as the next receive event reads every APDU that waits.
void mgmt_usb_fcc_cback(sZUVO_MGMT_USB_CBLK& cblk, uint32_t pri, uint32_t event);

// ---- Exchanges, on "mgmt_usb"

// 0, or ZUVO_ERR_NOT_READY while the fcc is not open; other failures are logged and returned.
eZUVO_ERR mgmt_usb_apdu_fcc_encode_and_send(uint32_t pri, const usb_apdu& apdu);

// The next APDU. ZUVO_ERR_NO_BUFFER when none waits or the fcc cannot be read, and
// ZUVO_ERR_INVALID_PARAM (logged) for one that is too short; an unknown type comes back as such.
eZUVO_ERR mgmt_usb_apdu_fcc_receive_and_decode(sZUVO_MGMT_USB_CHAN& chan, usb_apdu& apdu);

// Host role, on activation: the tables, or the client-control word when neither is configured.
void send_auth_table_update(sZUVO_MGMT_USB_CHAN& chan);

// Host role, at open: the channel's protocol flags, and the soft-USB host told the protocol.
eZUVO_ERR mgmt_usb_blade_set_soft_usb_protocol(sZUVO_MGMT_USB_CBLK& cblk, uint32_t pri);

}  // namespace zarko::usb
