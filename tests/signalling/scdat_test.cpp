// The connection layer's own promises, which signalling does not lean on.
#include "signalling/tls/scdat.h"

#include "runtime/immortal.h"
#include "runtime/msg_queue.h"
#include "signalling/tls/scnet.h"
#include "tests/signalling/scripted_peer.h"
#include "tests/signalling/stack.h"

namespace zarko::test {
namespace {

using namespace peer;

// Filled by the callback in open() and emptied by next(). It carries only the event bits; the
// event's details are dropped.
immortal<sZUVO_MSG_QUEUE<uint32_t>> owner_events{"owner", 16};

// Here the stack is the client, and the test's thread is the server that it calls.
class scdat : public ::testing::Test {
 protected:
  void SetUp() override {
    start_foundation(role::client);
    start_signalling();
  }

  // Has to return before the handshake, since the same thread goes on to answer the call. Every
  // call overwrites `handle`.
  eZUVO_ERR open() {
    return scdat_client_open(
        {.peer_address = "127.0.0.1", .port = port.port(), .flags = 1},
        [](void*, uint32_t events, const sZUVO_SCDAT_EVENT&) {
          msg_queue_post(*owner_events, events);
        },
        nullptr, handle);
  }

  static std::optional<uint32_t> next(std::chrono::milliseconds limit = patience) {
    return zuvo_msg_queue_get(*owner_events, limit.count());
  }

  // The caller must keep the result for as long as the connection should last, because its
  // destructor closes the socket.
  connection answer() {
    connection link = connection::as_server(port.accept(), {&server});
    EXPECT_EQ(next(), SCDAT_EVENT_OPEN);
    return link;
  }

  listener port;
  const identity server = testbed::make_certificate({"desktop.example"});
  scdat_handle handle = 0;
};

TEST_F(scdat, hands_out_an_apdu_in_pieces_and_all_of_it_before_the_loss) {
  ASSERT_OK(open());
  // The peer is gone at the end of this statement, with both messages still unread on the stack's
  // side.
  answer().send(frame(std::string(250, 'a')) + http_reply(std::string(300, 'b')));
  EXPECT_EQ(next(), SCDAT_EVENT_RX_DATA);
  EXPECT_EQ(next(), SCDAT_EVENT_RX_DATA);
  ASSERT_TRUE(log_contains("SCDAT_MSG_LOST"));

  uint8_t buffer[100];
  scdat_received received;
  // The 250 bytes come out as 100, 100 and 50. `more` stays true even when nothing of this message
  // is left, because the HTTP message is still waiting.
  for (const auto& [length, left] : {std::pair{100u, 150u}, {100u, 50u}, {50u, 0u}}) {
    ASSERT_OK(scdat_receive(handle, buffer, received));
    EXPECT_EQ(received.length, length);
    EXPECT_EQ(received.left, left);
    EXPECT_TRUE(received.more);
  }
  // The HTTP message has 340 bytes, 40 of header and 300 of body. Unlike the APDU it is not handed
  // out in pieces, so a buffer of 100 gives an error.
  EXPECT_EQ(scdat_receive(handle, buffer, received), ZUVO_ERR_FAILURE);
  EXPECT_EQ(next(), SCDAT_EVENT_LOST);
  EXPECT_EQ(scdat_receive(handle, buffer, received), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(scdat_reset(handle), ZUVO_ERR_NOT_READY);
}

TEST_F(scdat, keeps_what_follows_a_short_message_in_the_same_record) {
  ASSERT_OK(open());
  connection link = answer();
  const std::string messages[] = {http_reply("<a/>"), apdu(ping), http_reply(""),
                                  http_reply("<b/>")};
  link.send(messages[0] + messages[1] + messages[2] + messages[3]);

  for (const std::string& message : messages) {
    ASSERT_EQ(next(), SCDAT_EVENT_RX_DATA);
    uint8_t buffer[100];
    scdat_received received;
    ASSERT_OK(scdat_receive(handle, buffer, received));
    // Four zero bytes mark a frame, which arrives without its 8-byte header. An HTTP message is
    // handed over whole, header included.
    const bool is_apdu = message.starts_with(be32(0));
    EXPECT_EQ(text_of(byte_view{buffer}.first(received.length)),
              is_apdu ? message.substr(8) : message);
  }
  // One more message shows that the reader is still in step after the packed record.
  link.send(apdu(pong));
  EXPECT_EQ(next(), SCDAT_EVENT_RX_DATA);
}

TEST_F(scdat, restarts_under_the_same_handle_and_sends_only_what_it_can_frame) {
  ASSERT_OK(open());
  connection first = answer();
  ASSERT_OK(scdat_initiate_restart(handle));
  EXPECT_EQ(next(), SCDAT_EVENT_RESTARTING);
  // The old stream ends, and the stack calls again by itself: there is no second open() before the
  // next answer().
  EXPECT_EQ(first.receive(), "");

  connection second = answer();
  // Exactly 4096 bytes, the largest message that is taken; one byte more is refused.
  const std::string longest = "ssig" + std::string(4092, 'x');
  EXPECT_EQ(scdat_send(handle, bytes_of(longest + "x")), ZUVO_ERR_NOT_SUPPORTED);
  // Reported as sent, yet the first thing the peer receives is the frame sent after it, so nothing
  // of this text goes out.
  EXPECT_OK(scdat_send(handle, bytes_of("<ZARKO></ZARKO>")));
  EXPECT_OK(scdat_send(handle, bytes_of(longest)));
  EXPECT_EQ(second.receive(), frame(longest));
}

TEST_F(scdat, gets_back_the_blocks_that_nobody_read) {
  std::string more_than_the_pool;
  for (int i = 0; i < 40; ++i) more_than_the_pool += apdu(ping);
  // The events are read but the data never is, so 25 blocks stay in use and none is left for
  // sending. The second round gets its 25 only if the reset gave all of them back.
  for (int round = 0; round < 2; ++round) {
    ASSERT_OK(open());
    connection link = answer();
    link.send(more_than_the_pool);
    for (int block = 0; block < 25; ++block) ASSERT_EQ(next(), SCDAT_EVENT_RX_DATA);
    EXPECT_EQ(scdat_send(handle, bytes_of("ssig")), ZUVO_ERR_NO_ROOM);
    ASSERT_OK(scdat_reset(handle));
    EXPECT_EQ(next(), SCDAT_EVENT_CLOSED);
  }
}

TEST_F(scdat, gives_up_on_a_peer_that_does_not_read) {
  ASSERT_OK(open());
  const connection link = answer();
  const std::string message = "ssig" + std::string(4092, 'x');
  // The peer's end stays open but is never read, so sent data piles up. Each message taken moves
  // the clock by a second, until sending reports that the connection is no longer ready.
  EXPECT_TRUE(wait_until([&] {
    while (scdat_send(handle, bytes_of(message)) == ZUVO_SUCCESS) {
      pass_seconds(1);
    }
    return scdat_send(handle, bytes_of(message)) == ZUVO_ERR_NOT_READY;
  }));
  EXPECT_TRUE(log_contains("kept the TLS channel waiting"));
}

TEST_F(scdat, has_room_for_five_connections) {
  // `handle` ends up naming the fifth connection, which is the one reset below.
  for (int i = 0; i < 5; ++i) ASSERT_OK(open());
  EXPECT_EQ(open(), ZUVO_ERR_NO_ROOM);
  // The TLS channel serves the first, so the last closes without it.
  ASSERT_OK(scdat_reset(handle));
  EXPECT_EQ(next(), SCDAT_EVENT_CLOSED);
  answer();
}

}  // namespace
}  // namespace zarko::test
