// SCP makes one media channel into eight message channels. Each is opened by a handshake (the
// client's INVITE, answered by OK) and then carries whole APDUs, through SAR. Every segment starts
// with this header:
//
//   0  u8  channel, 0 to 7
//   1  u8  session slot (PRI), always 0
//   2  u8  scp_packet_type
//   3  u8  reserved
//
// Any thread may call. Most components use an instance through a control_service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr uint32_t scp_header_size = 4;
inline constexpr uint32_t scp_channel_count = 8;
inline constexpr uint32_t scp_pri_count = 1;

enum class scp_packet_type : uint8_t { data = 0, invite = 1, ok = 2 };

struct scp_header {
  uint8_t channel;
  scp_packet_type type;
};

// None, after a log line, for a header that is short or has a field out of range.
std::optional<scp_header> parse_scp_header(byte_view packet);

enum eZUVO_SCP_CBACK_EVENT : uint32_t {
  ZUVO_SCP_CBACK_RX_DATA = 0x10,  // one more complete APDU is waiting
  ZUVO_SCP_CBACK_OPEN = 0x20,
  ZUVO_SCP_CBACK_OPEN_TIMEOUT = 0x40,
  ZUVO_SCP_CBACK_RESET = 0x80,
};

// Runs on whichever thread caused the event. RX_DATA, which has the APDU's length, comes with no
// lock held, so the callback may receive and send. The others come under the channel's mutex: the
// callback may only record or post them.
using scp_cback = std::function<void(eZUVO_SCP_CBACK_EVENT event, uint32_t apdu_length)>;

struct sZUVO_SCP_CONFIG {
  bool is_client = true;
  bool unreliable = false;  // the media channel loses packets, so INVITE is repeated
  uint32_t max_apdu = 0;    // the largest accepted from the peer, and sent when unreliable
  uint32_t invite_timeout_ms = 30'000;
  uint32_t invite_repeat_ms = 0;
  // Hands a segment to the media channel. It may block.
  std::function<void(desc_ptr segment)> segment_out;
};

struct sZUVO_SCP_INSTANCE;

// Once, at start-up, after the virtual timers.
eZUVO_ERR zuvo_scp_init();

// An instance lives as long as the process.
eZUVO_ERR zuvo_scp_create(sZUVO_SCP_INSTANCE*& instance, sZUVO_SCP_CONFIG config);

// The size of a segment, both headers included. It must be set before the first connect.
void zuvo_scp_mtu_set(sZUVO_SCP_INSTANCE& scp, uint32_t mtu);

// Starts the handshake; OPEN or OPEN_TIMEOUT follows. ZUVO_ERR_NOT_READY while the channel is
// connecting or open; a reset channel may connect again at once. A channel or PRI out of range is
// fatal here and in the reset; in the other calls it gives ZUVO_ERR_INVALID_PARAM.
eZUVO_ERR zuvo_scp_sess_connect(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                                scp_cback callback);

// Reports RESET at once, in every state. A handshake that it cuts short is still seen out with the
// peer, up to the INVITE time-out: a late INVITE is answered, a late OK taken, and neither is
// reported.
eZUVO_ERR zuvo_scp_sess_reset(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri);

// The media transport under the instance has ended, so no handshake still under way can be
// answered: each ends now as its time-out would have ended it.
void zuvo_scp_link_closed(sZUVO_SCP_INSTANCE& scp);

// Takes one packet of the media channel. Whatever the result, the packet has been dealt with.
eZUVO_ERR zuvo_scp_rx_pkt_process(sZUVO_SCP_INSTANCE& scp, desc_ptr packet);

// Senders on one channel take turns, an APDU at a time. `sent` falls short when the descriptors run
// out (the result is success) and when the channel is reset meanwhile (ZUVO_ERR_NOT_READY, as for
// any channel that is not open).
eZUVO_ERR zuvo_scp_data_send(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                             byte_view apdu, uint32_t& sent);

// Copies out the oldest APDU; `remaining` counts what did not fit, which the next call gives or the
// flush drops. ZUVO_ERR_NO_BUFFER when none is waiting, ZUVO_ERR_NOT_READY unless open.
eZUVO_ERR zuvo_scp_data_receive(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri,
                                byte_span buffer, uint32_t& copied, uint32_t& remaining);
eZUVO_ERR zuvo_scp_apdu_flush(sZUVO_SCP_INSTANCE& scp, uint32_t channel, uint32_t pri);

}  // namespace zarko
