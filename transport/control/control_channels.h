// The control channels on which the media managers exchange APDUs:
//
//   fcc    reliable, for control APDUs
//   ufcc   unreliable, for small APDUs that may be lost (slice acknowledgements)
//   hdc    reliable, for input events and large APDUs (pointer shapes)
//
// A manager connects its user type, waits for OPEN, sends and receives whole APDUs, and disconnects
// when its session ends; RESET follows. Any thread may call. All three behave alike:
//
//   init        once, at start-up, after SCP and the media transport
//   connect     see control_cback for what the callback may do
//   send        `sent` is the bytes accepted. ZUVO_ERR_INVALID_PARAM above the largest APDU,
//               ZUVO_ERR_NOT_READY unless open. The reliable two wait for room.
//   receive     the oldest APDU; `remaining` counts what did not fit, which the next call gives or
//               the flush drops. ZUVO_ERR_NO_BUFFER when none waits, ZUVO_ERR_NOT_READY unless
//               open.
//   apdu_flush  drops the oldest APDU; ZUVO_ERR_NO_BUFFER when none waits
#pragma once

#include <cstdint>

#include "runtime/bytes.h"
#include "runtime/status.h"
#include "transport/control/control_service.h"

namespace zarko {

inline constexpr uint32_t fcc_largest_apdu = 4000;
inline constexpr uint32_t ufcc_largest_apdu = 450;
inline constexpr uint32_t hdc_largest_apdu = 0x20400;

enum eZUVO_MGMT_FCC_USER_TYPE : uint32_t {
  ZUVO_MGMT_FCC_USER_DDC = 0,
  ZUVO_MGMT_FCC_USER_USB = 1,
  ZUVO_MGMT_FCC_USER_IMG = 2,
  ZUVO_MGMT_FCC_USER_HDA = 3,
  ZUVO_MGMT_FCC_USER_KMP = 4,

  ZUVO_MGMT_UFCC_USER_IMG = 2,
  ZUVO_MGMT_HDC_USER_KMP = 0,
};

enum eZUVO_MGMT_FCC_EVENT : uint32_t {
  ZUVO_MGMT_FCC_EVENT_RX_DATA = 0x1,
  ZUVO_MGMT_FCC_EVENT_OPEN = 0x2,
  ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_FCC_EVENT_RESET = 0x8,

  ZUVO_MGMT_HDC_EVENT_RX_DATA = 0x1,
  ZUVO_MGMT_HDC_EVENT_OPEN = 0x2,
  ZUVO_MGMT_HDC_EVENT_OPEN_TIMEOUT = 0x4,
  ZUVO_MGMT_HDC_EVENT_RESET = 0x8,

  ZUVO_MGMT_UFCC_EVENT_RX_DATA = ZUVO_SCP_CBACK_RX_DATA,
  ZUVO_MGMT_UFCC_EVENT_OPEN = ZUVO_SCP_CBACK_OPEN,
  ZUVO_MGMT_UFCC_EVENT_OPEN_TIMEOUT = ZUVO_SCP_CBACK_OPEN_TIMEOUT,
  ZUVO_MGMT_UFCC_EVENT_RESET = ZUVO_SCP_CBACK_RESET,
};

eZUVO_ERR zuvo_mgmt_fcc_init();
eZUVO_ERR zuvo_mgmt_fcc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                control_cback callback);
eZUVO_ERR zuvo_mgmt_fcc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);
eZUVO_ERR zuvo_mgmt_fcc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                             uint32_t& sent);
eZUVO_ERR zuvo_mgmt_fcc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                uint32_t& copied, uint32_t& remaining);
eZUVO_ERR zuvo_mgmt_fcc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);

eZUVO_ERR zuvo_mgmt_ufcc_init();
eZUVO_ERR zuvo_mgmt_ufcc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                 control_cback callback);
eZUVO_ERR zuvo_mgmt_ufcc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);
eZUVO_ERR zuvo_mgmt_ufcc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                              uint32_t& sent);
eZUVO_ERR zuvo_mgmt_ufcc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                 uint32_t& copied, uint32_t& remaining);
eZUVO_ERR zuvo_mgmt_ufcc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);

eZUVO_ERR zuvo_mgmt_hdc_init();
eZUVO_ERR zuvo_mgmt_hdc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                control_cback callback);
eZUVO_ERR zuvo_mgmt_hdc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);
eZUVO_ERR zuvo_mgmt_hdc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                             uint32_t& sent);
eZUVO_ERR zuvo_mgmt_hdc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                uint32_t& copied, uint32_t& remaining);
eZUVO_ERR zuvo_mgmt_hdc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri);

}  // namespace zarko
