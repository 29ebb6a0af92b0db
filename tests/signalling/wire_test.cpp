// The two parsers beneath signalling: the stream's framing, and the APDUs.
#include "signalling/ssig/apdu.h"
#include "signalling/tls/framing.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace std::string_literals;
using progress = message_assembler::progress;

// Feeds a stream that is broken in two at `split`: how it ends, and after how many bytes.
std::pair<progress, size_t> assemble(std::string_view stream, size_t split) {
  sZUVO_SCDAT_DATA_BUF block;
  message_assembler assembler{block};
  progress state = progress::incomplete;
  size_t at = 0;
  while (state == progress::incomplete && at < stream.size()) {
    const size_t count =
        std::min(assembler.wanted().size(), (at < split ? split : stream.size()) - at);
    std::ranges::copy(stream.substr(at, count), assembler.wanted().begin());
    at += count;
    state = assembler.advance(count);
  }
  EXPECT_EQ(text_of(block.message()), stream.substr(0, at));
  return {state, at};
}

// Reads a stream that came in one TLS record, as the channel does: each read as long as the
// message asks for, and what one message's reads took past its end first for the next.
std::vector<std::string> assemble_all(std::string_view stream) {
  std::vector<std::string> messages;
  std::string unread{stream};
  while (!unread.empty()) {
    sZUVO_SCDAT_DATA_BUF block;
    message_assembler assembler{block};
    progress state = progress::incomplete;
    while (state == progress::incomplete && !unread.empty()) {
      const size_t count = std::min(assembler.wanted().size(), unread.size());
      std::ranges::copy(unread.substr(0, count), assembler.wanted().begin());
      unread.erase(0, count);
      state = assembler.advance(count);
    }
    if (state != progress::complete) break;
    const std::vector<uint8_t> surplus = assembler.take_surplus();
    unread.insert(0, text_of(surplus));
    messages.emplace_back(text_of(block.message()));
    EXPECT_TRUE(std::ranges::all_of(byte_view{block.area}.subspan(block.length),
                                    [](uint8_t byte) { return byte == 0; }));
  }
  return messages;
}

std::string with_length(const std::string& value, size_t body_size, size_t filler = 0) {
  return "POST / HTTP/1.0\r\n" + std::string(filler, 'h') + "Content-Length:" + value + "\r\n\r\n" +
         std::string(body_size, 'b');
}

TEST(framing, finds_the_end_of_a_message_wherever_the_stream_is_split) {
  const std::string messages[] = {
      "\0\0\0\0\0\0\0\1x"s,
      "\0\0\0\0\0\0\x10\0"s + std::string(4096, 'x'),
      with_length("0", 0),
      with_length("   25", 25),
      with_length(" 300", 300, 160),
      with_length(" 300\r\nOther: " + std::string(300, 'o'), 300, 900),
      with_length("4063", 4063),  // 4,103 bytes in all
  };
  for (const std::string& message : messages) {
    for (size_t split = 0; split < message.size(); ++split) {
      ASSERT_EQ(assemble(message, split), std::pair(progress::complete, message.size())) << split;
    }
  }
}

TEST(framing, keeps_what_follows_a_message_in_the_same_record_for_the_next) {
  const std::vector<std::string> messages = {
      "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n<a/>"s,
      "\0\0\0\0\0\0\0\x0c"
      "ssig\0\0\0\4\0\0\0\6"s,
      "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"s,
      "HTTP/1.0 200 OK\r\nContent-Length:1\r\n\r\nx"s,
      "\0\0\0\0\0\0\0\1y"s,
      with_length(" 300", 300, 160),
  };
  std::string stream;
  for (const std::string& message : messages) stream += message;
  EXPECT_EQ(assemble_all(stream), messages);
}

TEST(framing, refuses_what_it_cannot_hold_or_measure) {
  const std::string streams[] = {
      "\0\0\0\0\0\0\0\0"s,
      "\0\0\0\0\0\0\x10\1"s,
      "\0\0\0\1\0\0\0\1"s,
      "GET / HTTP/1.0",
      "HTTP" + std::string(4000, 'x'),
      "HTTP Content-Length: 1" + std::string(4100, 'x'),
      with_length("4064", 4064),
      with_length("2147483647", 0),
      with_length("4294967296", 0),
      with_length("99999999999999999999999", 0),
      with_length("-1", 0),
      with_length("many", 0),
      "HTTP/1.0 200 OK\r\n\r\nContent-Length: 1\r\n\r\nx",
  };
  for (const std::string& stream : streams) {
    EXPECT_EQ(assemble(stream, 0).first, progress::framing_error) << stream.substr(0, 60);
  }
}

TEST(ssig_apdu, has_its_bytes) {
  EXPECT_EQ(mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_PING), hex("73736967 00000004 00000006"));
  EXPECT_EQ(mgmt_ssig_zuvo_apdu_set_bye(eZUVO_DISCONNECT_CAUSE{0x406}),
            hex("73736967 00000004 00000004 62796563 00000004 00000406"));
}

TEST(ssig_apdu, needs_a_whole_header_of_a_known_type) {
  for (const char* wrong : {"", "73736967 00000004 000000", "73736966 00000004 00000006",
                            "73736967 00000008 00000006 00000000", "73736967 00000004 00000008",
                            "73736967 00000004 ffffffff"}) {
    EXPECT_FALSE(mgmt_ssig_zuvo_apdu_get_type(hex(wrong))) << wrong;
  }
}

TEST(ssig_apdu, gives_the_cause_of_a_bye) {
  const std::pair<const char*, std::optional<uint32_t>> bodies[] = {
      {"", 0},
      {"62796563 00000004 00000103 ffff", 0x103},
      {"6f746872 00000004 00000103", 0},
      {"62796563 00000008 00000103", std::nullopt},
      {"62796563 00000004 0001", std::nullopt},
      {"6279", std::nullopt},
  };
  for (const auto& [body, cause] : bodies) {
    EXPECT_EQ(mgmt_ssig_zuvo_apdu_get_bye({ZUVO_SSIG_APDU_BYE, hex(body)}), cause) << body;
  }
}

}  // namespace
}  // namespace zarko::test
