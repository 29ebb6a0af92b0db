// The imaging manager's user on one control channel: how far its connection has come, and its
// APDUs as values. The channel's callback only posts; all else runs on "mgmt_img".
#pragma once

#include <array>
#include <cstdint>

#include "imaging/control/apdu.h"
#include "imaging/events.h"
#include "imaging/transport.h"

namespace zarko::img {

// What tells the fcc from the ufcc.
struct control_user_traits {
  const char* name;
  const char* upper_name;
  const char* callback_name;
  control_events bits;
  eZUVO_MGMT_IMG_MSG_EVENT open, open_timeout, reset, rx_data;
  bool logs_data;
};

extern const control_user_traits fcc_traits;
extern const control_user_traits ufcc_traits;

struct received_apdu {
  std::array<uint8_t, largest_apdu> buffer;
  uint32_t size = 0;
  bool cut_short = false;  // it was longer than the buffer, and the rest has been dropped

  byte_view bytes() const { return {buffer.data(), size}; }
};

class control_user {
 public:
  control_user(const control_user_traits& traits, img_control_link& link, event_queue& events)
      : traits_{traits}, link_{link}, events_{events} {}

  bool is_open() const { return state_ == state::open; }
  bool is_closed() const { return state_ == state::closed; }

  // If the last connection is still closing, this one starts when it has closed.
  void connect();
  // Also abandons a handshake, which the channel sees through before it answers.
  void disconnect();

  // For the channel's OPEN, and for its RESET or OPEN_TIMEOUT. Each says whether it is news, that
  // is, not the tail of a connection that we have given up.
  bool note_open();
  bool note_closed();

  eZUVO_ERR send(const any_apdu& apdu) { return link_.send(encode_apdu(apdu)); }
  eZUVO_ERR receive(received_apdu& apdu);

 private:
  enum class state { closed, connecting, open, closing, closing_to_connect };

  void on_events(uint32_t pri, uint32_t mask);

  const control_user_traits& traits_;
  img_control_link& link_;
  event_queue& events_;
  state state_ = state::closed;
};

}  // namespace zarko::img
