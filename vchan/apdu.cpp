// Coding of the virtual channels' APDUs and frames.
#include "vchan/apdu.h"

#include <algorithm>

namespace zarko {

const char* vchan_apdu_type_name(uint32_t type) {
  switch (type) {
    case ZUVO_VCHAN_APDU_OPEN_REQ: return "OPEN_REQ";
    case ZUVO_VCHAN_APDU_OPEN_ACK: return "OPEN_ACK";
    case ZUVO_VCHAN_APDU_OPEN_REJ: return "OPEN_REJ";
    case ZUVO_VCHAN_APDU_CLOSE_REQ: return "CLOSE_REQ";
    case ZUVO_VCHAN_APDU_CLOSE_ACK: return "CLOSE_ACK";
    case ZUVO_VCHAN_APDU_CLOSE_NOW: return "CLOSE_NOW";
    case ZUVO_VCHAN_APDU_OPEN_PAIR_REQ: return "OPEN_PAIR_REQ";
    case ZUVO_VCHAN_APDU_OPEN_PAIR_ACK: return "OPEN_PAIR_ACK";
    default: return "UNKNOWN!!!";
  }
}

std::array<uint8_t, vchan_cntl_apdu_size> encode_cntl_apdu(eZUVO_VCHAN_APDU_TYPE type,
                                                           std::string_view name, uint32_t data,
                                                           uint32_t chan) {
  std::array<uint8_t, vchan_cntl_apdu_size> apdu{};
  byte_writer out{apdu};
  out.u16_be(type);
  const byte_span name_field = out.reserve(vchan_name_size);
  std::ranges::copy(bytes_of(name.substr(0, vchan_max_name_length)), name_field.begin());
  out.u32_be(data);
  out.u32_be(chan);
  return apdu;
}

cntl_apdu_parse parse_cntl_apdu(byte_view apdu) {
  if (apdu.size() != vchan_cntl_apdu_size) return {cntl_apdu_fault::wrong_length, {}};
  byte_reader in{apdu};
  const auto type = static_cast<eZUVO_VCHAN_APDU_TYPE>(in.u16_be());
  const std::string_view name =
      text_before_nul(in.bytes(vchan_name_size)).substr(0, vchan_max_name_length);
  const uint32_t data = in.u32_be();
  const uint32_t chan = in.u32_be();
  if (name.empty()) return {cntl_apdu_fault::empty_name, {type, {}, data, chan}};
  return {cntl_apdu_fault::none, {type, std::string{name}, data, chan}};
}

std::optional<uint16_t> apdu_type_of(byte_view apdu) {
  if (apdu.size() < 2) return std::nullopt;
  return load_be<uint16_t>(apdu.data());
}

void write_dgram_header(byte_span header, uint32_t peer_chan) {
  byte_writer out{header};
  out.u16_be(ZUVO_VCHAN_APDU_DGRAM);
  out.u16_be(static_cast<uint16_t>(peer_chan));
}

void write_udgram_header(byte_span header, uint32_t peer_chan, uint16_t seq_num) {
  byte_writer out{header};
  out.u16_be(ZUVO_VCHAN_APDU_UDGRAM);
  out.u16_be(static_cast<uint16_t>(peer_chan));
  out.u16_be(seq_num);
  out.u16_be(0);
}

namespace {

std::optional<vchan_dgram> parse_with_header(byte_view apdu, size_t header_size) {
  if (apdu.size() < header_size) return std::nullopt;
  return vchan_dgram{load_be<uint16_t>(apdu.data() + 2), apdu.subspan(header_size)};
}

}  // namespace

std::optional<vchan_dgram> parse_dgram_apdu(byte_view apdu) {
  return parse_with_header(apdu, vchan_dgram_header_size);
}

std::optional<vchan_dgram> parse_udgram_apdu(byte_view apdu) {
  return parse_with_header(apdu, vchan_udgram_header_size);
}

void write_u_frame_header(byte_span header, sZUVO_VCHAN_U_FRAME_HDR fields) {
  byte_writer out{header};
  out.u8(fields.pri);
  out.u8(0);
  out.u16_be(fields.length);
}

u_frame_check check_u_frame(byte_view frame, uint32_t pri) {
  const auto size = static_cast<uint32_t>(frame.size());
  if (size < vchan_u_frame_header_size + vchan_udgram_header_size) {
    return {u_frame_fault::too_short, size, {}};
  }
  byte_reader in{frame};
  const uint8_t frame_pri = in.u8();
  in.skip(1);
  const uint16_t length = in.u16_be();
  if (frame_pri != pri) return {u_frame_fault::wrong_pri, frame_pri, {}};
  if (length != size - vchan_u_frame_header_size) return {u_frame_fault::bad_length, length, {}};
  if (length == 0) return {u_frame_fault::empty, 0, {}};
  const byte_view payload = in.rest();
  if (const uint16_t type = load_be<uint16_t>(payload.data()); type != ZUVO_VCHAN_APDU_UDGRAM) {
    return {u_frame_fault::bad_type, type, {}};
  }
  return {u_frame_fault::none, 0, payload};
}

}  // namespace zarko
