#include "imaging/control/control_user.h"

#include "runtime/fatal.h"
#include "transport/control/control_channels.h"

namespace zarko::img {

const control_user_traits fcc_traits{
    .name = "fcc",
    .upper_name = "FCC",
    .callback_name = "mgmt_img_fcc_cback",
    .bits = {ZUVO_MGMT_FCC_EVENT_RX_DATA, ZUVO_MGMT_FCC_EVENT_OPEN,
             ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT, ZUVO_MGMT_FCC_EVENT_RESET},
    .open = EVENT_FCC_OPEN,
    .open_timeout = EVENT_FCC_OPEN_TIMEOUT,
    .reset = EVENT_FCC_RESET,
    .rx_data = EVENT_FCC_RX_DATA,
    .logs_data = true,
};

const control_user_traits ufcc_traits{
    .name = "ufcc",
    .upper_name = "UFCC",
    .callback_name = "mgmt_img_ufcc_callback",
    .bits = {ZUVO_MGMT_UFCC_EVENT_RX_DATA, ZUVO_MGMT_UFCC_EVENT_OPEN,
             ZUVO_MGMT_UFCC_EVENT_OPEN_TIMEOUT, ZUVO_MGMT_UFCC_EVENT_RESET},
    .open = EVENT_UFCC_OPEN,
    .open_timeout = EVENT_UFCC_OPEN_TIMEOUT,
    .reset = EVENT_UFCC_RESET,
    .rx_data = EVENT_UFCC_RX_DATA,
    .logs_data = false,
};

void control_user::connect() {
  if (state_ == state::closing) state_ = state::closing_to_connect;
  if (state_ != state::closed) return;

  ZUVO_LOG_DETAIL(MGMT_IMG, "INIT: opening %s, PRI %u", traits_.name, only_pri);
  state_ = state::connecting;
  const eZUVO_ERR status =
      link_.connect([this](uint32_t pri, uint32_t mask) { on_events(pri, mask); });
  ZUVO_ASSERT(status == ZUVO_SUCCESS);
  ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_register_%s_cback called.", traits_.name);
}

void control_user::disconnect() {
  if (state_ == state::closed) return;
  const state before = std::exchange(state_, state::closing);
  if (before == state::connecting || before == state::open) {
    const eZUVO_ERR status = link_.disconnect();
    ZUVO_ASSERT(status == ZUVO_SUCCESS);
  }
}

bool control_user::note_open() {
  if (state_ != state::connecting) return false;
  ZUVO_LOG_INFO(MGMT_IMG, "INIT: %s is OPEN, PRI %u", traits_.upper_name, only_pri);
  state_ = state::open;
  return true;
}

bool control_user::note_closed() {
  const state before = std::exchange(state_, state::closed);
  if (before == state::closing_to_connect) connect();
  return before == state::connecting || before == state::open;
}

eZUVO_ERR control_user::receive(received_apdu& apdu) {
  uint32_t remaining = 0;
  if (const eZUVO_ERR status = link_.receive(apdu.buffer, apdu.size, remaining)) return status;
  // Left in the channel, the tail would be read as the next APDU.
  apdu.cut_short = remaining > 0;
  if (apdu.cut_short) link_.flush();
  return ZUVO_SUCCESS;
}

// Only data waits for room: the peer decides how much of it comes, and the channel holds no lock
// while it announces data.
void control_user::on_events(uint32_t pri, uint32_t mask) {
  if (traits_.logs_data) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "%s called with mask 0x%x.", traits_.callback_name, mask);
  }
  const auto log = [&](const char* event) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "%s: queuing ZUVO_MGMT_%s_EVENT_%s [pri=%d]", traits_.callback_name,
                    traits_.upper_name, event, pri);
  };
  if (mask & traits_.bits.open) {
    log("OPEN");
    events_.post({traits_.open});
  }
  if (mask & traits_.bits.open_timeout) {
    log("OPEN_TIMEOUT");
    events_.post({traits_.open_timeout});
  }
  if (mask & traits_.bits.rx_data) {
    if (traits_.logs_data) log("RX_DATA");
    events_.put_waiting({traits_.rx_data});
  }
  if (mask & traits_.bits.reset) {
    log("RESET");
    events_.post({traits_.reset});
  }
}

}  // namespace zarko::img
