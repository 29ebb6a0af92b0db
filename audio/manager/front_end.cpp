// The HD-audio manager's front end: start-up, the local capability record, and the calls that the
// session manager makes for each session. They check and post; "mgmt_hda" does the work.
#include "audio/client/soft_client.h"
#include "audio/codec/cmprs.h"
#include "audio/hda.h"
#include "audio/manager/manager.h"
#include "config/env.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "transport/media/zarko_data.h"

namespace zarko {
namespace {

using namespace hda;

immortal<sZUVO_MGMT_HDA_CBLK> cblk;

// The audio part of the local record. The client offers the compressed stream; both offer the
// microphone on the mono encodings only, and standby always.
void set_interop_ctxt(bool enable) {
  for (uint32_t pri = 0; pri < max_pris; ++pri) {
    const auto ctxt = zuvo_pri_ctxt_get(pri);
    audio_capabilities& part = ctxt->local_interop_ctxt.audio_interop_ctxt;
    part.supported = part.enable = enable;
    auto& codings = part.encodings;
    codings.supported = enable;
    codings.zarko_audio_1.supported = zuvo_device_is_client && enable;
    if (zuvo_device_is_client) codings.zarko_audio_1.ext_caps.cap_standby_mode = {true, true};
    for (audio_stereo_encoding* stereo :
         {&codings.zarko_audio_adpcm_48k_stereo, &codings.zarko_audio_L16_48k_stereo}) {
      stereo->supported = enable;
      stereo->caps.cap_fec_modes = {enable, enable};
      stereo->ext_caps.cap_audio_input_enable = {false, false};
      stereo->ext_caps.cap_standby_mode = {true, true};
    }
    for (audio_mono_encoding* mono :
         {&codings.zarko_audio_adpcm_8k_mono, &codings.zarko_audio_adpcm_16k_mono,
          &codings.zarko_audio_L16_48k_mono}) {
      mono->supported = enable;
      mono->caps.cap_fec_modes = {enable, enable};
      mono->caps.cap_audio_input_enable = {enable, enable};
      mono->ext_caps.cap_standby_mode = {true, true};
    }
  }
}

bool standby_negotiated() {
  const auto ctxt = zuvo_pri_ctxt_get(0);
  const audio_capabilities& part = ctxt->negotiated_interop_ctxt.audio_interop_ctxt;
  if (!part.enabled()) return false;
  const auto& c = part.encodings;
  for (const standby_mode_cap& standby : {c.zarko_audio_1.ext_caps.cap_standby_mode,
                                          c.zarko_audio_adpcm_48k_stereo.ext_caps.cap_standby_mode,
                                          c.zarko_audio_adpcm_8k_mono.ext_caps.cap_standby_mode,
                                          c.zarko_audio_adpcm_16k_mono.ext_caps.cap_standby_mode,
                                          c.zarko_audio_L16_48k_stereo.ext_caps.cap_standby_mode,
                                          c.zarko_audio_L16_48k_mono.ext_caps.cap_standby_mode}) {
    if (is_enabled(standby)) return true;
  }
  return false;
}

// Audio messages wait for room, and a failed post is fatal.
eZUVO_ERR post(eZUVO_MGMT_HDA_EVENT event, uint32_t pri) {
  if (zuvo_msg_queue_put(cblk->queue, {event, pri}, ZUVO_RTOS_WAIT_FOREVER)) ZUVO_FATAL();
  return ZUVO_SUCCESS;
}

eZUVO_ERR not_initialized(const char* line) {
  ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_FAILURE, "%s", line);
  return ZUVO_ERR_NOT_READY;
}

}  // namespace

sZUVO_MGMT_HDA_CBLK& hda::mgmt_hda_get_cblk() { return *cblk; }

eZUVO_ERR zuvo_mgmt_hda_init_driver() {
  zuvo_mgmt_zarko_data_set_audio_reset_cback([] { zuvo_audio_cmprs_reset(); });
  return zuvo_audio_cmprs_init();
}

eZUVO_ERR zuvo_mgmt_hda_init() {
  if (cblk->initialized) {
    ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_hda_init: HDA manager already initialized!");
    return ZUVO_ERR_FAILURE;
  }
  if (mgmt_hda_master_fsm_init(*cblk)) ZUVO_FATAL();
  uint8_t enable = 1;
  zuvo_mgmt_env_get_uint8_by_name("zarko.enable_audio", enable);
  if (zuvo_device_is_client) {
    if (soft_hda_client_init(enable)) {
      ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_FAILURE,
                     "zuvo_mgmt_hda_init: soft_hda_client_init() failed.");
      enable = 0;
    }
  } else {
    soft_hda_host_init();
  }
  set_interop_ctxt(enable != 0);
  for (pri_record& record : cblk->pris) {
    if (mgmt_hda_chan_fsm_init(record)) ZUVO_FATAL();
  }
  cblk->initialized = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_hda_open(uint32_t pri, session_cback cback) {
  if (!cblk->initialized)
    return not_initialized("zuvo_mgmt_hda_open called before zuvo_mgmt_hda_init!");
  if (pri >= max_pris) {
    ZUVO_LOG_DETAIL_RC(MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_hda_open: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!cback) {
    ZUVO_LOG_DETAIL_RC(MGMT_HDA, ZUVO_ERR_NULL_POINTER,
                       "zuvo_mgmt_hda_open: Callback function is NULL.");
    return ZUVO_ERR_NULL_POINTER;
  }
  cblk->session.set(std::move(cback));
  return post(EVENT_HDA_OPEN, pri);
}

eZUVO_ERR zuvo_mgmt_hda_reset(uint32_t pri) {
  if (!cblk->initialized)
    return not_initialized("zuvo_mgmt_hda_reset called before zuvo_mgmt_hda_init!");
  if (pri >= max_pris) {
    ZUVO_LOG_DETAIL_RC(MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_hda_reset: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  return post(EVENT_HDA_RESET, pri);
}

eZUVO_ERR zuvo_mgmt_hda_activate(uint32_t pri) {
  if (!cblk->initialized)
    return not_initialized("zuvo_mgmt_hda_activate called before zuvo_mgmt_hda_init!");
  if (pri >= max_pris) {
    ZUVO_LOG_DETAIL_RC(MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_hda_activate: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (zuvo_device_is_client) {
    if (const eZUVO_ERR status = soft_hda_client_open()) {
      ZUVO_LOG_ERROR(MGMT_HDA, status, "zuvo_mgmt_hda_activate: soft_hda_client_open() failed.");
    }
  } else {
    soft_hda_host_open();
  }
  return post(EVENT_HDA_ACTIVATE, pri);
}

eZUVO_ERR zuvo_mgmt_hda_exit() {
  if (!cblk->initialized)
    return not_initialized("zuvo_mgmt_hda_exit called before zuvo_mgmt_hda_init!");
  if (!zuvo_device_is_client) return soft_hda_host_close();
  if (const eZUVO_ERR status = soft_hda_client_close()) {
    ZUVO_LOG_ERROR(MGMT_HDA, status, "zuvo_mgmt_hda_exit: soft_hda_client_close() failed.");
    return status;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_hda_process_standby_req(standby_request request) {
  if (!zuvo_device_is_client) {
    ZUVO_LOG_ERROR(
        MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
        "zuvo_mgmt_hda_process_standby_req: Host cannot send standby request. Doing nothing...");
    return ZUVO_ERR_NOT_READY;
  }
  if (!standby_negotiated()) {
    ZUVO_LOG_ERROR(
        MGMT_HDA, ZUVO_ERR_NOT_SUPPORTED,
        "zuvo_mgmt_hda_process_standby_req: Standby Mode is not negotiated by the peer.");
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  if (const eZUVO_ERR status = mgmt_hda_apdu_fcc_encode_and_send(
          MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ, static_cast<uint8_t>(request), 0, 0)) {
    ZUVO_LOG_ERROR(
        MGMT_HDA, status,
        "zuvo_mgmt_hda_process_standby_req: mgmt_hda_apdu_fcc_encode_and_send() failed.");
    return status;
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
