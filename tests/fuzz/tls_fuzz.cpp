// The TLS stream as the secure channel's reader takes it apart: messages assembled in their
// blocks, each read in as many steps as the stream happens to come in. A whole message is handed
// on as the channel would: an SSIG frame's APDU to the APDU reader, anything else to the stanza
// classifier. The first byte of the input is the largest step, less one; the rest is the stream.

#include <algorithm>

#include "runtime/bytes.h"
#include "signalling/ssig/apdu.h"
#include "signalling/tls/framing.h"
#include "signalling/xml/stanza.h"
#include "tests/fuzz/support.h"

using namespace zarko;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_client_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t largest_step = size_t{data[0]} + 1;
  const byte_view stream{data + 1, size - 1};
  size_t at = 0;
  while (at < stream.size()) {
    sZUVO_SCDAT_DATA_BUF block;
    message_assembler assembler{block};
    auto progress = message_assembler::progress::incomplete;
    while (progress == message_assembler::progress::incomplete && at < stream.size()) {
      const byte_span wanted = assembler.wanted();
      // The reader would ask the stream for nothing, and then again, for ever.
      if (wanted.empty()) __builtin_trap();
      const size_t count = std::min({wanted.size(), largest_step, stream.size() - at});
      std::ranges::copy(stream.subspan(at, count), wanted.begin());
      at += count;
      progress = assembler.advance(count);
    }
    // The channel is lost at a framing error, and a message cut short is never handed on.
    if (progress != message_assembler::progress::complete) break;
    // What the reads took past the message's end begins the next one.
    at -= assembler.take_surplus().size();
    fuzz::accepted();
    const byte_view message = block.message();
    if (is_ssig_frame(message)) {
      mgmt_ssig_zuvo_apdu_get_type(message.subspan(scnet_frame_header_size));
    } else {
      xml_classify_stanza(text_of(message));
    }
  }
  return 0;
}
