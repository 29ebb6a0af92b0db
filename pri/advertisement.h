// The endpoint advertisement: a packed Protocol Buffers message (zarko_ea.proto) in which each end
// describes itself. It travels in ZSDP, and the peer's is only ever logged. The PRI table calls
// these under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/event_cat.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr size_t max_advertisement_size = 1000;

// Once, from zuvo_pri_init; a second call is fatal.
eZUVO_ERR zuvo_mgmt_zarko_ea_init();

// Builds and logs this end's advertisement.
std::vector<uint8_t> zuvo_mgmt_zarko_ea_generate_protobuf_blob();

// Logs one line for each field; `label` stands before the peer type. -501 for an empty blob, -500
// for one that does not decode.
eZUVO_ERR zuvo_mgmt_zarko_ea_dump_protobuf_blob(byte_view blob, const char* label,
                                                eZUVO_EVENT_CAT module);

}  // namespace zarko
