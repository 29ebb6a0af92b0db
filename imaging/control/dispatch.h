// Reads the APDUs that arrive on the two control channels, and hands each to whoever acts on it.
#pragma once

#include "imaging/channel.h"

namespace zarko::img {

enum class apdu_use { handle, discard };

// Each takes one APDU, on "mgmt_img".
eZUVO_ERR mgmt_img_fcc_msg_process(sZUVO_MGMT_IMG_CHAN& chan, apdu_use use);
eZUVO_ERR mgmt_img_ufcc_msg_process(sZUVO_MGMT_IMG_CHAN& chan, apdu_use use);

// Any thread.
eZUVO_ERR mgmt_img_send_standby_apdu(sZUVO_MGMT_IMG_CHAN& chan, standby_req_value value);
eZUVO_ERR mgmt_img_send_standby_apdu(sZUVO_MGMT_IMG_CHAN& chan, standby_reply_value value);

}  // namespace zarko::img
