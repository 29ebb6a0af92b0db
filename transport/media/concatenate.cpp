// Joining small packets. concatenate.h has the format.
#include "transport/media/concatenate.h"

#include "transport/media/media_chan.h"

namespace zarko {
namespace {

constexpr uint32_t max_parts = 5;
constexpr size_t length_unit = 4;
constexpr unsigned length_code_bits = 9;
constexpr unsigned count_shift = max_parts * length_code_bits;

uint64_t encode_concat_lengths(uint32_t part, size_t length) {
  const uint64_t code = (length / length_unit - 1) & ((1u << length_code_bits) - 1);
  return code << (part * length_code_bits);
}

}  // namespace

uint32_t concatenate_packets(sZUVO_DESC& head, sZUVO_ZARKO_DATA_QUEUE& queue, size_t limit) {
  size_t total = zuvo_desc_get_chain_length(head);
  uint64_t table = media_ctxt_word0(head.context()) | encode_concat_lengths(0, total);
  uint32_t parts = 1;
  for (; parts < max_parts && total % length_unit == 0 && total < limit; ++parts) {
    const std::optional<size_t> length = zuvo_mgmt_zarko_data_queue_peek(queue);
    if (!length || total + *length > limit) break;
    desc_append(head, zuvo_mgmt_zarko_data_queue_get(queue));
    table |= encode_concat_lengths(parts, *length);
    total += *length;
  }
  head.chain_length = static_cast<uint16_t>(total);
  head.set_context(table | uint64_t{parts - 1} << count_shift);
  return parts - 1;
}

}  // namespace zarko
