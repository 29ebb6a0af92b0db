#include "runtime/crc.h"

#include <array>

namespace zarko {
namespace {

constexpr uint32_t reflected_polynomial = 0xEDB88320;

// Written at start-up, before any thread runs.
std::array<uint32_t, 256> table;
bool ready = false;

}  // namespace

eZUVO_ERR zuvo_crc_init() {
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t entry = byte;
    for (int bit = 0; bit < 8; ++bit) entry = entry >> 1 ^ (entry & 1 ? reflected_polynomial : 0);
    table[byte] = entry;
  }
  ready = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_crc_compute(byte_view data, uint32_t& crc) {
  if (!ready) {
    crc = 0;
    return ZUVO_ERR_NOT_READY;
  }
  uint32_t remainder = ~crc;
  for (const uint8_t byte : data) remainder = table[(remainder ^ byte) & 0xFF] ^ remainder >> 8;
  crc = ~remainder;
  return ZUVO_SUCCESS;
}

}  // namespace zarko
