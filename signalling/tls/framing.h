// The two kinds of message on the TLS stream, told apart by their first four bytes:
//
//   00 00 00 00, a big-endian length of 1 to 4,096, and an SSIG APDU of that length
//   "POST" or "HTTP", the rest of an HTTP/1.0 header, and Content-Length bytes of XML
#pragma once

#include <vector>

#include "signalling/tls/block.h"

namespace zarko {

bool is_ssig_frame(byte_view message);
bool is_http_message(byte_view message);

// Puts a message of at most 4,096 bytes into an empty block; an SSIG APDU gets its frame header.
void frame_message(byte_view message, sZUVO_SCDAT_DATA_BUF& block);

// Assembles one message in place. It does no I/O: the caller reads at most wanted().size() bytes
// into wanted(), and says how many came. Safe on any bytes.
//
// An HTTP header is read in steps of a guessed size, so a read may go past the end of a short
// message into the next one, which the peer sent in the same TLS record. Those bytes are the
// surplus, and the caller reads them first for the next message.
class message_assembler {
 public:
  enum class progress { incomplete, complete, framing_error };
  enum class stage { frame_header, http_header, payload };

  explicit message_assembler(sZUVO_SCDAT_DATA_BUF& empty_block) : block_{&empty_block} {}

  byte_span wanted() const { return byte_span{block_->area}.subspan(block_->length, wanted_); }
  stage current_stage() const { return stage_; }

  // Only `incomplete` may be followed by another call.
  progress advance(size_t count);

  // After `complete`: the bytes that came after the message. Taking them leaves the message alone
  // in its block.
  std::vector<uint8_t> take_surplus();

 private:
  progress read_frame_header();
  progress read_http_header();
  progress want_more_header(size_t step);
  progress length_not_found() const;
  progress want_payload(size_t count);

  sZUVO_SCDAT_DATA_BUF* block_;
  stage stage_ = stage::frame_header;
  size_t wanted_ = scnet_frame_header_size;
  size_t surplus_ = 0;
};

}  // namespace zarko
