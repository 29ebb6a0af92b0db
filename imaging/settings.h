// The image quality and frame rate keys: following their changes, and, in the host role, settling
// them between the server's own values and the client's. Any thread.
#pragma once

#include <cstdint>

#include "imaging/control/tlv_sets.h"
#include "imaging/events.h"
#include "imaging/host_hooks.h"

namespace zarko::img {

// An env_event_cback. A client only logs a change: the server hears of it with the next
// QUAD_CFG_ACK. A host posts EVENT_ENV_UPDATE.
void mgmt_zuvo_img_env_cback(event_queue& events, uint32_t mask, uint32_t key_index);

// Hands an EVENT_ENV_UPDATE to the encoder, and says whether the displays must be reset for it.
bool mgmt_img_apply_image_config(soft_img_hooks& hooks, uint32_t selector, uint32_t value);

// This end's two keys. One that cannot be read is logged under the caller's name, and is 0.
quality_limits configured_quality(const char* caller);

// The limits that the encoder is to use; they are written back to the keys.
quality_limits process_min_max_quality_params(quality_limits clients);

ext_img_settings mgmt_img_get_ext_img_settings();
void mgmt_img_parse_tlv_cfg_params(byte_view items);

}  // namespace zarko::img
