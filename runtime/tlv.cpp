#include "runtime/tlv.h"

#include <array>

#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {
namespace {

constexpr auto wire_order = std::endian::big;

eZUVO_ERR refuse(sZUVO_BSTREAM& stream) {
  stream.refused = true;
  return ZUVO_ERR_NO_BUFFER;
}

// Whether length bytes and their padding follow the next offset bytes. A peer chooses the length,
// so it is never added to a position before this has compared it with what is left.
bool has_room(const sZUVO_BSTREAM& stream, size_t offset, size_t length) {
  const size_t left = zuvo_bstream_get_num_left(stream);
  return offset <= left && length <= left - offset &&
         zuvo_bstream_pad4(length) <= left - offset - length;
}

template <typename T>
T get_native(sZUVO_BSTREAM& stream) {
  std::array<uint8_t, sizeof(T)> bytes;
  zuvo_bstream_getraw(stream, bytes);
  return std::bit_cast<T>(bytes);
}

template <std::endian Order, typename T>
std::array<uint8_t, sizeof(T)> bytes_in(T value) {
  return std::bit_cast<std::array<uint8_t, sizeof(T)>>(in_order<Order>(value));
}

template <typename T>
eZUVO_ERR get_number(sZUVO_BSTREAM& stream, T& value) {
  std::array<uint8_t, sizeof(T)> bytes;
  const eZUVO_ERR status = zuvo_tlv_get_vraw(stream, bytes.size(), bytes);
  value = load<T, wire_order>(bytes.data());
  return status;
}

}  // namespace

eZUVO_ERR zuvo_bstream_set_curpos(sZUVO_BSTREAM& stream, size_t position) {
  if (position > stream.buffer.size()) return refuse(stream);
  stream.position = position;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_bstream_getraw(sZUVO_BSTREAM& stream, byte_span to) {
  byte_reader in{stream.buffer.subspan(stream.position)};
  in.copy_to(to);
  stream.position += in.position();
  return in.overran() ? refuse(stream) : ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_bstream_putraw(sZUVO_BSTREAM& stream, byte_view from) {
  if (from.size() > zuvo_bstream_get_num_left(stream)) return refuse(stream);
  ZUVO_ASSERT(stream.writable || from.empty());
  std::copy(from.begin(), from.end(), stream.writable + stream.position);
  stream.position += from.size();
  return ZUVO_SUCCESS;
}

uint8_t zuvo_bstream_getraw8(sZUVO_BSTREAM& stream) { return get_native<uint8_t>(stream); }
uint16_t zuvo_bstream_getraw16(sZUVO_BSTREAM& stream) { return get_native<uint16_t>(stream); }
uint32_t zuvo_bstream_getraw32(sZUVO_BSTREAM& stream) { return get_native<uint32_t>(stream); }

eZUVO_ERR zuvo_bstream_putraw8(sZUVO_BSTREAM& stream, uint8_t value) {
  return zuvo_bstream_putraw(stream, bytes_in<std::endian::native>(value));
}
eZUVO_ERR zuvo_bstream_putraw16(sZUVO_BSTREAM& stream, uint16_t value) {
  return zuvo_bstream_putraw(stream, bytes_in<std::endian::native>(value));
}
eZUVO_ERR zuvo_bstream_putraw32(sZUVO_BSTREAM& stream, uint32_t value) {
  return zuvo_bstream_putraw(stream, bytes_in<std::endian::native>(value));
}

eZUVO_ERR zuvo_tlv_set_tlvraw(sZUVO_BSTREAM& stream, uint32_t type, byte_view value) {
  if (!has_room(stream, tlv_header_size, value.size())) return refuse(stream);
  constexpr std::array<uint8_t, 3> padding{};
  zuvo_bstream_putraw(stream, bytes_in<wire_order>(type));
  zuvo_bstream_putraw(stream, bytes_in<wire_order>(static_cast<uint32_t>(value.size())));
  zuvo_bstream_putraw(stream, value);
  return zuvo_bstream_putraw(stream, byte_view{padding}.first(zuvo_bstream_pad4(value.size())));
}

eZUVO_ERR zuvo_tlv_set_tlv8(sZUVO_BSTREAM& stream, uint32_t type, uint8_t value) {
  return zuvo_tlv_set_tlvraw(stream, type, bytes_in<wire_order>(value));
}
eZUVO_ERR zuvo_tlv_set_tlv16(sZUVO_BSTREAM& stream, uint32_t type, uint16_t value) {
  return zuvo_tlv_set_tlvraw(stream, type, bytes_in<wire_order>(value));
}
eZUVO_ERR zuvo_tlv_set_tlv32(sZUVO_BSTREAM& stream, uint32_t type, uint32_t value) {
  return zuvo_tlv_set_tlvraw(stream, type, bytes_in<wire_order>(value));
}

eZUVO_ERR zuvo_tlv_get_tl(sZUVO_BSTREAM& stream, sZUVO_TLV& item) {
  byte_reader in{stream.buffer.subspan(stream.position)};
  const uint32_t type = in.u32_be();
  const uint32_t length = in.u32_be();
  if (!has_room(stream, tlv_header_size, length)) {
    item = {0, {}, stream.position};
    return refuse(stream);
  }
  stream.position += tlv_header_size;
  item = {type, in.bytes(length), stream.position + length + zuvo_bstream_pad4(length)};
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_tlv_get_vraw(sZUVO_BSTREAM& stream, size_t length, byte_span to) {
  if (length > to.size() || !has_room(stream, 0, length)) {
    std::ranges::fill(to, uint8_t{0});
    return refuse(stream);
  }
  zuvo_bstream_getraw(stream, to.first(length));
  stream.position += zuvo_bstream_pad4(length);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_tlv_get_v8(sZUVO_BSTREAM& stream, uint8_t& value) {
  return get_number(stream, value);
}
eZUVO_ERR zuvo_tlv_get_v16(sZUVO_BSTREAM& stream, uint16_t& value) {
  return get_number(stream, value);
}
eZUVO_ERR zuvo_tlv_get_v32(sZUVO_BSTREAM& stream, uint32_t& value) {
  return get_number(stream, value);
}

std::optional<sZUVO_TLV> tlv_next(sZUVO_BSTREAM& stream) {
  sZUVO_TLV item;
  if (zuvo_bstream_get_num_left(stream) == 0 || zuvo_tlv_get_tl(stream, item) != ZUVO_SUCCESS)
    return std::nullopt;
  stream.position = item.next_position;
  return item;
}

void zuvo_tlv_log_fourcc(uint32_t type) {
  const auto letters = bytes_in<wire_order>(type);
  ZUVO_LOG_DETAIL(TLV, "FourCC Type: %c%c%c%c", letters[0], letters[1], letters[2], letters[3]);
}

}  // namespace zarko
