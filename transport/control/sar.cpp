// Segmentation and reassembly; the format and the bookkeeping are described in sar.h.
#include "transport/control/sar.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

bool starts_apdu(sar_segment_type type) {
  return type == sar_segment_type::first || type == sar_segment_type::only;
}

bool ends_apdu(sar_segment_type type) {
  return type == sar_segment_type::last || type == sar_segment_type::only;
}

sar_segment_type segment_type(bool starts, bool ends) {
  if (starts) return ends ? sar_segment_type::only : sar_segment_type::first;
  return ends ? sar_segment_type::last : sar_segment_type::middle;
}

// A null return means that no descriptor was to be had, and zuvo_sar_segment ends its loop on it.
// The order of the writes below is the one that parse_sar_segment reads back.
desc_ptr build_segment(byte_view user_header, const sar_segment& segment) {
  desc_ptr packet = zuvo_desc_malloc(user_header.size() + sar_header_size + segment.data.size());
  if (!packet) return packet;
  byte_writer out{packet->data()};
  out.bytes(user_header);
  out.u32_be(segment.apdu_length);
  out.u16_be(static_cast<uint16_t>(segment.data.size()));
  out.u8(static_cast<uint8_t>(segment.type));
  out.u8(0);
  out.bytes(segment.data);
  return packet;
}

// The bytes that the APDU still lacks once it has this segment; none if the segment cannot be its
// next one.
std::optional<uint32_t> missing_after(sZUVO_SAR_INSTANCE& sar, const sar_segment& segment) {
  const bool starts = starts_apdu(segment.type);
  // One comparison covers two errors: a starting segment while an APDU is still being assembled,
  // and a continuing one with nothing before it.
  if (starts != sar.assembling.empty() || segment.apdu_length > sar.largest_apdu) return {};
  if (!starts && segment.apdu_length != sar.assembling_length) return {};

  // The newest held piece already knows how many bytes follow it, so no separate running count is
  // kept.
  const uint32_t missing = starts ? segment.apdu_length : sar.assembling.back().user_word;
  const size_t size = segment.data.size();
  // A closing segment must bring exactly what is missing, any other at least one byte and no more
  // than that. With an APDU of 100, a first segment of 60 leaves 40: a middle one of 10 is then
  // accepted and leaves 30, but a last one of 10 is refused.
  const bool fits = ends_apdu(segment.type) ? size == missing : size > 0 && size <= missing;
  if (!fits) return {};
  return static_cast<uint32_t>(missing - size);
}

size_t room_after_data(const sZUVO_DESC& desc) {
  const bool large = desc.flags2 & sZUVO_DESC::large;
  const uint32_t size =
      zuvo_desc_get_buffer_size(large ? ZUVO_DESC_TYPE_LARGE : ZUVO_DESC_TYPE_SMALL);
  return static_cast<size_t>(desc.buffer_start + size - desc.data_end);
}

// A piece that fits behind the one before is copied there: otherwise a peer could tie up the whole
// pool with one APDU sent a byte at a time.
void hold(desc_fifo& pieces, desc_ptr packet, byte_view data, uint32_t missing) {
  // In this branch the packet is not kept: its bytes move into the previous descriptor's spare
  // room, and it is released with the parameter.
  if (!pieces.empty() && data.size() <= room_after_data(pieces.back())) {
    pieces.back().data_end = std::ranges::copy(data, pieces.back().data_end).out;
  } else {
    // Cuts the descriptor down to the piece itself: both headers go from the front, and whatever
    // lies beyond the segment's stated length goes from the end.
    packet->data_start += data.data() - packet->data_start;
    packet->resize(data.size());
    pieces.push(std::move(packet));
  }
  // After a merge this replaces the older count, since the back piece now reaches further into the
  // APDU.
  pieces.back().user_word = missing;
}

eZUVO_ERR drop_out_of_order(sZUVO_SAR_INSTANCE& sar) {
  constexpr const char* function = "zuvo_sar_reassemble";
  if (sar.assembling.empty()) {
    ZUVO_LOG_INFO(SAR, "%s: Dropped out-order_segment. [line = %d]", function, __LINE__);
  } else {
    ZUVO_LOG_DETAIL(SAR, "%s: Dropped out-order_segment. [line %d]", function, __LINE__);
  }
  // Later segments of the dropped APDU are refused too, as nothing is assembling, until a starting
  // one arrives. Complete APDUs stay where they are.
  sar.assembling.clear();
  return ZUVO_ERR_FAILURE;
}

}  // namespace

void desc_fifo::push(desc_ptr single) {
  desc_fifo one;
  // The raw pointer has to be taken before the move on the next line empties `single`.
  one.tail_ = single.get();
  one.head_ = std::move(single);
  take_all(one);
}

// Joins the two chains by their links, so no data is copied however long `other` is.
void desc_fifo::take_all(desc_fifo& other) {
  if (other.empty()) return;
  if (empty()) {
    head_ = std::move(other.head_);
  } else {
    desc_append(*tail_, std::move(other.head_));
  }
  tail_ = other.tail_;
}

std::optional<sar_segment> parse_sar_segment(byte_view bytes) {
  byte_reader in{bytes};
  const uint32_t apdu_length = in.u32_be();
  const uint16_t length = in.u16_be();
  const sar_segment_type type{in.u8()};
  in.skip(1);
  const byte_view data = in.bytes(length);
  // One check after all the reads covers the header and the data alike. The type is not judged
  // here, and `data` still points into the caller's bytes.
  if (in.overran()) return std::nullopt;
  return sar_segment{apdu_length, type, data};
}

eZUVO_ERR zuvo_sar_segment(byte_view apdu, uint32_t mtu, byte_view user_header,
                           const sar_segment_out& segment_out, uint32_t& sent) {
  sent = 0;
  const auto headers = static_cast<uint32_t>(user_header.size() + sar_header_size);
  // A segment is one descriptor, as no media packet can be larger.
  mtu = std::min(mtu, zuvo_desc_get_buffer_size(ZUVO_DESC_TYPE_LARGE));
  // Room for one byte of data is the least that works: with less, mtu - headers would be zero or
  // wrap around, and the loop could not advance properly. With SCP's 4-byte header, 13 is the
  // smallest MTU accepted.
  if (mtu <= headers) {
    ZUVO_LOG_INFO_RC(SAR, ZUVO_ERR_INVALID_PARAM,
                     "zuvo_sar_segment: MTU size must be larger than or equal to %d bytes",
                     headers + 1);
    return ZUVO_ERR_INVALID_PARAM;
  }

  const auto length = static_cast<uint32_t>(apdu.size());
  // The body runs before the test so that an empty APDU still goes out, as a single `only` segment
  // without data.
  do {
    // With an MTU of 112 and 12 bytes of headers, an APDU of 250 goes out as first 100, middle 100
    // and last 50.
    const uint32_t size = std::min(mtu - headers, length - sent);
    const sar_segment_type type = segment_type(sent == 0, sent + size == length);
    desc_ptr packet = build_segment(user_header, {length, type, apdu.subspan(sent, size)});
    if (!packet) break;
    // `sent` grows after the hand-over, so a segment that was refused is not counted.
    if (const eZUVO_ERR status = segment_out(std::move(packet))) return status;
    sent += size;
  } while (sent < length);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_sar_reassemble(sZUVO_SAR_INSTANCE& sar, desc_ptr packet, uint32_t header_length,
                              std::optional<uint32_t>& completed) {
  completed.reset();
  // The size test must come before the subspan below, which needs header_length bytes to be there.
  if (!packet->is_last() || packet->size() < header_length) return drop_out_of_order(sar);
  const auto segment = parse_sar_segment(packet->data().subspan(header_length));
  if (!segment) return drop_out_of_order(sar);
  // A type outside the enum is skipped with success, and the APDU being assembled is left as it
  // was.
  if (segment->type < sar_segment_type::first || segment->type > sar_segment_type::only) {
    return ZUVO_SUCCESS;
  }
  const auto missing = missing_after(sar, *segment);
  if (!missing) return drop_out_of_order(sar);

  sar.assembling_length = segment->apdu_length;
  // `segment->data` points into the packet's buffer; moving the owner leaves those bytes in place,
  // so the view holds until hold has used it.
  hold(sar.assembling, std::move(packet), segment->data, *missing);
  if (ends_apdu(segment->type)) {
    sar.complete.take_all(sar.assembling);
    completed = segment->apdu_length;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_sar_retrieve(sZUVO_SAR_INSTANCE& sar, byte_span buffer, uint32_t& copied,
                            uint32_t& remaining) {
  copied = remaining = 0;
  if (!zuvo_sar_apdu_check(sar)) return ZUVO_ERR_NO_BUFFER;
  do {
    sZUVO_DESC& piece = sar.complete.front();
    const size_t size = std::min(piece.size(), buffer.size() - copied);
    std::copy_n(piece.data_start, size, buffer.begin() + copied);
    // Advancing the start of the piece is what lets the next call resume in the middle of it.
    piece.data_start += size;
    copied += static_cast<uint32_t>(size);
    // This must be worked out before the pop, which may release the piece. With pieces of 60 and
    // 40 and a buffer of 70, the first pass leaves 40, the second copies 10 and leaves 30 for the
    // next call.
    remaining = static_cast<uint32_t>(piece.size()) + piece.user_word;
    if (piece.size() == 0) sar.complete.pop();
  } while (remaining > 0 && copied < buffer.size());
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_sar_apdu_flush(sZUVO_SAR_INSTANCE& sar) {
  if (!zuvo_sar_apdu_check(sar)) return ZUVO_ERR_NO_BUFFER;
  // Reads each count before popping its piece, and stops after the piece whose count is 0, so the
  // next APDU is untouched.
  for (bool more = true; more; sar.complete.pop()) more = sar.complete.front().user_word != 0;
  return ZUVO_SUCCESS;
}

void zuvo_sar_all_flush(sZUVO_SAR_INSTANCE& sar) {
  sar.complete.clear();
  sar.assembling.clear();
}

}  // namespace zarko
