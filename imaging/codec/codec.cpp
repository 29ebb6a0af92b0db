// What the two roles' codecs have in common.
#include "imaging/codec/codec.h"

namespace zarko::img {
namespace {

constexpr const char* state_names[] = {
    "CODEC_INVALID",      "CODEC_DISABLED", "CODEC_DISABLE_PENDING",         "CODEC_CFG_EXCHANGE",
    "CODEC_DMT_EXCHANGE", "CODEC_RUNNING",  "CODEC_FE_OPEN_ENC_NOT_RUNNING",
};

}  // namespace

void codec::set_state(codec_state state) {
  const codec_state before = state_.exchange(state);
  ZUVO_LOG_INFO(MGMT_IMG, "CODEC: State change from %s to %s", state_names[before],
                state_names[state]);
}

void codec::reset_or_log(reset_reason reason, const char* failure) {
  if (const eZUVO_ERR status = codec_reset(reason)) ZUVO_LOG_ERROR(MGMT_IMG, status, "%s", failure);
}

void codec::display_connected() {
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "ACTIVE: Resetting the codec - detected DDC_DISPLAY_CONNECTED event in codec state %d!",
      state());
  restart_for_displays();
}

void codec::restart_for_displays() {
  reset_or_log(reset_reason::restart, "ERROR: mgmt_img_codec_reset failed!");
}

eZUVO_ERR codec::drop(eZUVO_MGMT_IMG_APDU_TYPE type) const {
  ZUVO_LOG_INFO(MGMT_IMG, "CODEC (state %d): Discarding FCC apdu %d.", state(), type);
  return ZUVO_SUCCESS;
}

eZUVO_ERR codec::register_services(media_tx_service transmit, media_rx_service receive) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "zuvo_mgmt_img_zarko_service_master_init called");
  if (const eZUVO_ERR status = chan_.transport.set_tx_service(std::move(transmit))) {
    ZUVO_LOG_ERROR(MGMT_IMG, status,
                   "(zarko_service): Failed to register transmit packet handler!");
    return status;
  }
  if (const eZUVO_ERR status = chan_.transport.set_rx_service(std::move(receive))) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "(zarko_service): Failed to register receive packet handler!");
    return status;
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko::img
