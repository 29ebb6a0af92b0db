// Joining small USB packets into one. The joined packet's media context is a table of lengths:
// nine bits for each part from bit 0 up, holding its length / 4 - 1, and the number of parts less
// one in bits 45 to 47. Only the last part's length need not be a multiple of 4.
#pragma once

#include <cstdint>

#include "runtime/desc.h"
#include "transport/media/queue.h"

namespace zarko {

// Moves packets from the queue to the end of head while the whole stays within the limit, and says
// how many it moved. The caller is the queue's only reader.
uint32_t concatenate_packets(sZUVO_DESC& head, sZUVO_ZARKO_DATA_QUEUE& queue, size_t limit);

}  // namespace zarko
