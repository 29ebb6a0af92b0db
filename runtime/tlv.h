// A bounded cursor over a buffer, and the TLV coding of signalling and imaging messages on it:
//
//   type     4 bytes   four characters, first character first
//   length   4 bytes   of the value, big-endian
//   value    length bytes, then zero bytes up to a multiple of 4
//
// An access that would pass the end is refused with ZUVO_ERR_NO_BUFFER: nothing moves, a read gives
// zeros, and the stream remembers it, so that a whole message can be checked once.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

struct sZUVO_BSTREAM {
  byte_view buffer;
  uint8_t* writable = nullptr;  // the same bytes; null in a stream that is only read
  size_t position = 0;
  bool refused = false;

  byte_view written() const { return buffer.first(position); }
};

inline sZUVO_BSTREAM zuvo_bstream_init(byte_span buffer) { return {buffer, buffer.data()}; }
inline sZUVO_BSTREAM bstream_reader(byte_view buffer) { return {buffer}; }

inline size_t zuvo_bstream_get_curpos(const sZUVO_BSTREAM& stream) { return stream.position; }
inline size_t zuvo_bstream_get_num_left(const sZUVO_BSTREAM& stream) {
  return stream.buffer.size() - stream.position;
}
eZUVO_ERR zuvo_bstream_set_curpos(sZUVO_BSTREAM& stream, size_t position);

eZUVO_ERR zuvo_bstream_getraw(sZUVO_BSTREAM& stream, byte_span to);
eZUVO_ERR zuvo_bstream_putraw(sZUVO_BSTREAM& stream, byte_view from);

// In the machine's own byte order.
uint8_t zuvo_bstream_getraw8(sZUVO_BSTREAM& stream);
uint16_t zuvo_bstream_getraw16(sZUVO_BSTREAM& stream);
uint32_t zuvo_bstream_getraw32(sZUVO_BSTREAM& stream);
eZUVO_ERR zuvo_bstream_putraw8(sZUVO_BSTREAM& stream, uint8_t value);
eZUVO_ERR zuvo_bstream_putraw16(sZUVO_BSTREAM& stream, uint16_t value);
eZUVO_ERR zuvo_bstream_putraw32(sZUVO_BSTREAM& stream, uint32_t value);

constexpr size_t zuvo_bstream_pad4(size_t count) { return (4 - count % 4) % 4; }

inline constexpr size_t tlv_header_size = 8;

// An item that lies wholly inside its list.
struct sZUVO_TLV {
  uint32_t type;
  byte_view value;
  size_t next_position;  // after the value and its padding
};

// An item is written whole or not at all.
eZUVO_ERR zuvo_tlv_set_tlvraw(sZUVO_BSTREAM& stream, uint32_t type, byte_view value);
eZUVO_ERR zuvo_tlv_set_tlv8(sZUVO_BSTREAM& stream, uint32_t type, uint8_t value);
eZUVO_ERR zuvo_tlv_set_tlv16(sZUVO_BSTREAM& stream, uint32_t type, uint16_t value);
eZUVO_ERR zuvo_tlv_set_tlv32(sZUVO_BSTREAM& stream, uint32_t type, uint32_t value);

// Reads an item's header and stops at its value. Refused if the item passes the end.
eZUVO_ERR zuvo_tlv_get_tl(sZUVO_BSTREAM& stream, sZUVO_TLV& item);

// Read the value that follows a header, and its padding. Raw is refused if length exceeds to.
eZUVO_ERR zuvo_tlv_get_vraw(sZUVO_BSTREAM& stream, size_t length, byte_span to);
eZUVO_ERR zuvo_tlv_get_v8(sZUVO_BSTREAM& stream, uint8_t& value);
eZUVO_ERR zuvo_tlv_get_v16(sZUVO_BSTREAM& stream, uint16_t& value);
eZUVO_ERR zuvo_tlv_get_v32(sZUVO_BSTREAM& stream, uint32_t& value);

// Walks a list: the next item, or none at its end or at a malformed one (stream.refused).
std::optional<sZUVO_TLV> tlv_next(sZUVO_BSTREAM& stream);

void zuvo_tlv_log_fourcc(uint32_t type);

}  // namespace zarko
