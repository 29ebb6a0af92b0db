// The three sets of TLV items that extend an imaging APDU. Every value is a big-endian 32-bit word.
#pragma once

#include <cstdint>

#include "imaging/control/apdu.h"
#include "imaging/host_hooks.h"

namespace zarko::img {

// Set 0, in CFG, CFG_UPDATE and QUAD_CFG_ACK.
struct ext_img_settings {
  uint32_t preference_frame_rate_vs_quality = 0;
  uint32_t build_to_lossless_enable = 0;
  uint32_t maximum_frame_rate = 0;
  uint32_t peer_advanced_image_config_enable = 0;
};

// Set 1, in QUAD_DMT_ACK.
struct ext_dmt_info {
  uint32_t maximum_temporal_ref_id = temporal_refs_unset;
};

// Set 2, in DECODER_CAPABILITY, is decoder_load.

// Writes every item of the record's set.
template <typename Record>
tlv_bytes mgmt_img_apdu_tlv_bstream_encode(const Record& record);

// The defaults, with whatever the items say up to the first malformed one. Unknown tags are
// skipped.
template <typename Record>
Record mgmt_img_apdu_tlv_bstream_decode(byte_view items, Record defaults, bool log_items);

}  // namespace zarko::img
