// The virtual channels' two transports.
//
// Reliable: an SCP connection of its own on media channel 6, which carries the control APDUs and
// the reliable datagrams as whole APDUs. It is a control service (transport/control), whose thread
// "vchan_transport_thread" feeds SCP and delivers what arrives.
//
// Unreliable: each unreliable datagram is one packet of media channel 7 behind a 4-byte frame
// header (vchan/apdu.h); "vchan_u_transport_thread" drains the channel and checks each frame. It
// has no connection: it sends once the media transport has told it the MTU.
//
// Both are made once, at start-up. Any thread may send.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/bytes.h"
#include "runtime/status.h"
#include "vchan/app.h"

namespace zarko {

// The transport's events, as the manager's callback gets them.
enum eZUVO_VCHAN_TRANSPORT_EVENT : uint32_t {
  ZUVO_VCHAN_TRANSPORT_EVENT_RX_DATA = 0x1,
  ZUVO_VCHAN_TRANSPORT_EVENT_OPEN = 0x2,
  ZUVO_VCHAN_TRANSPORT_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_VCHAN_TRANSPORT_EVENT_RESET = 0x8,
};

inline constexpr uint32_t vchan_user_type = 0;
inline constexpr uint32_t vchan_mtu_unknown = 65535;

eZUVO_ERR mgmt_vchan_transport_init();
// RX_DATA comes on "vchan_transport_thread" with no lock held; the others may come under SCP's
// lock, so the callback only posts them.
eZUVO_ERR mgmt_vchan_transport_connect(uint32_t user_type, uint32_t pri,
                                       std::function<void(uint32_t pri, uint32_t event)> callback);
eZUVO_ERR mgmt_vchan_transport_reset(uint32_t user_type, uint32_t pri);
eZUVO_ERR mgmt_vchan_transport_receive(uint32_t user_type, uint32_t pri, byte_span buffer,
                                       uint32_t& length, uint32_t& truncated);
eZUVO_ERR mgmt_vchan_transport_send(uint32_t user_type, uint32_t pri, byte_view apdu,
                                    uint32_t& sent);
eZUVO_ERR mgmt_vchan_transport_apdu_flush(uint32_t user_type, uint32_t pri);

// `apps` has one record for each PRI; the unreliable receive thread delivers into them.
eZUVO_ERR mgmt_vchan_u_transport_init(sZUVO_VCHAN_APP* apps, uint32_t num_pris);
eZUVO_ERR mgmt_vchan_u_transport_get_max_payload(uint32_t pri, uint32_t& size);
eZUVO_ERR u_transport_send(uint32_t pri, byte_view apdu);

// The checks of one received frame, then its delivery; the frame is the caller's.
void process_rx_udgram(sZUVO_VCHAN_APP& app, uint32_t pri, byte_view frame);

// The application's way out, through the two transports above.
vchan_link& vchan_transport_link();

}  // namespace zarko
