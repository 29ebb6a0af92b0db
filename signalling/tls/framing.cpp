// Message framing on the TLS channel.
#include "signalling/tls/framing.h"

#include <algorithm>
#include <charconv>

#include "runtime/event_log.h"

namespace zarko {
namespace {

using namespace std::string_view_literals;

// Puts outgoing messages into stream form and cuts the incoming stream back into messages.
// Assembly runs on three values: the stage, the count of bytes still wanted, and the block that
// fills up. Each advance books the bytes just read and, when enough has come, picks the next
// stage. The first bytes settle the kind: an SSIG frame goes straight to its payload, HTTP passes
// through a header stage first. Bytes read beyond the end of an HTTP message stay in the block
// until take_surplus moves them out.
constexpr std::string_view length_field = "Content-Length:";
constexpr std::string_view blank_line = "\r\n\r\n";

// An HTTP header is read in steps: long ones up to its length field, short ones from there on.
constexpr size_t long_step = 200;
// A blank line completed within a short step leaves at most nine bytes read beyond it.
constexpr size_t short_step = 10;

// The number after "Content-Length:", if a message with it leaves room for a terminator.
std::optional<size_t> parse_content_length(std::string_view value, size_t header_size) {
  // from_chars accepts neither leading blanks nor a plus sign, so both go first. A value of
  // nothing but blanks gives npos, which min cuts down to the whole length.
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  if (value.starts_with('+')) value.remove_prefix(1);
  int32_t length = INT32_MAX;  // stays so when the digits overflow
  // from_chars does accept a minus sign, hence the test for negative numbers. After an overflow
  // INT32_MAX fails the size test below.
  const std::errc error = std::from_chars(value.data(), value.data() + value.size(), length).ec;

  if (error == std::errc::invalid_argument) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                      "sncet_recv_pkt: Value of \"Content-Length:\" was not parseable.");
  } else if (length < 0) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                      "sncet_recv_pkt: Value of \"Content-Length:\" was negative: %d.", length);
  } else if (static_cast<size_t>(length) >= scnet_message_area_size - header_size) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                      "sncet_recv_pkt: Value of \"Content-Length:\" was invalid: %d.", length);
  } else {
    return length;
  }
  return std::nullopt;
}

}  // namespace

// The sv suffix keeps the four NULs; a plain literal would end at the first one, and the empty
// prefix would match every message.
bool is_ssig_frame(byte_view message) { return text_of(message).starts_with("\0\0\0\0"sv); }

bool is_http_message(byte_view message) {
  return text_of(message).starts_with("POST") || text_of(message).starts_with("HTTP");
}

void frame_message(byte_view message, sZUVO_SCDAT_DATA_BUF& block) {
  byte_writer out{block.area};
  // Two words go before an APDU: zero and its size, so 100 bytes become a block of 108. Other
  // messages are copied unchanged.
  if (text_of(message).starts_with("ssig")) {
    out.u32_be(0);
    out.u32_be(static_cast<uint32_t>(message.size()));
  }
  out.bytes(message);
  block.length = out.position();
}

message_assembler::progress message_assembler::advance(size_t count) {
  block_->length += count;
  wanted_ -= count;
  // The header is searched after each read, even a partial one, so a blank line that comes early
  // ends the stage without waiting for the rest of the step.
  if (stage_ == stage::http_header) return read_http_header();
  if (wanted_ > 0) return progress::incomplete;
  return stage_ == stage::frame_header ? read_frame_header() : progress::complete;
}

message_assembler::progress message_assembler::read_frame_header() {
  if (is_http_message(block_->message())) {
    ZUVO_LOG_DETAIL(SCNET, "This is HTTP");
    stage_ = stage::http_header;
    // The bytes already in the block count towards the first long step, which therefore ends at
    // 200 bytes in total.
    wanted_ = long_step - scnet_frame_header_size;
    return progress::incomplete;
  }

  byte_reader in{block_->message()};
  if (const uint32_t first_word = in.u32_be(); first_word != 0) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                      "Received unexpected start to message: %x, neither 0 nor HTTP beginning",
                      first_word);
    return progress::framing_error;
  }
  const uint32_t length = in.u32_be();
  ZUVO_LOG_DETAIL(SCNET, "This is SSIG -- length=%d", length);
  // Checked before it becomes the wanted count, because the peer chooses this number. Zero would
  // otherwise complete at once as an empty APDU.
  if (length == 0 || length > scnet_max_apdu_size) {
    ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE, "Received an SSIG frame of invalid length %u",
                      length);
    return progress::framing_error;
  }
  return want_payload(length);
}

message_assembler::progress message_assembler::read_http_header() {
  const std::string_view text = text_of(block_->message());
  // Only the header is searched: what follows it is the body, or the next message.
  const size_t end = text.find(blank_line);
  const size_t field = text.substr(0, end).find(length_field);
  if (end == text.npos) return want_more_header(field == text.npos ? long_step : short_step);
  if (field == text.npos) return length_not_found();

  const size_t header_size = end + blank_line.size();
  const auto length = parse_content_length(text.substr(field + length_field.size()), header_size);
  if (!length) return progress::framing_error;

  // With a header of 120 bytes and a Content-Length of 50 the total is 170. If 200 bytes are in
  // the block, 30 are surplus and the length is cut back to 170; if 140 are, 30 more are wanted.
  const size_t total = header_size + *length;
  if (total >= text.size()) return want_payload(total - text.size());
  surplus_ = text.size() - total;
  block_->length = total;
  return want_payload(0);
}

std::vector<uint8_t> message_assembler::take_surplus() {
  const byte_span surplus = byte_span{block_->area}.subspan(block_->length, surplus_);
  std::vector<uint8_t> taken{surplus.begin(), surplus.end()};
  // The copy is made first, then the area behind the message is cleared. With the count at 0, a
  // second call returns nothing.
  std::ranges::fill(surplus, 0);
  surplus_ = 0;
  return taken;
}

message_assembler::progress message_assembler::length_not_found() const {
  ZUVO_LOG_CRITICAL(SCNET, ZUVO_ERR_FAILURE,
                    "sncet_recv_pkt: After reading %zu bytes, \"Content-Length:\" was not found.",
                    block_->length);
  return progress::framing_error;
}

message_assembler::progress message_assembler::want_more_header(size_t step) {
  if (wanted_ > 0) return progress::incomplete;
  // A new step starts only when the last one is used up, and must fit whole into the area, or
  // wanted() would reach past its end.
  if (block_->length + step > scnet_message_area_size) return length_not_found();
  wanted_ = step;
  return progress::incomplete;
}

message_assembler::progress message_assembler::want_payload(size_t count) {
  stage_ = stage::payload;
  wanted_ = count;
  return count == 0 ? progress::complete : progress::incomplete;
}

}  // namespace zarko
