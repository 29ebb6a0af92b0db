// The standard CRC-32 (ISO-HDLC).
#pragma once

#include <cstdint>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

eZUVO_ERR zuvo_crc_init();

// Start with crc 0; pass the result on to continue over more data.
eZUVO_ERR zuvo_crc_compute(byte_view data, uint32_t& crc);

}  // namespace zarko
