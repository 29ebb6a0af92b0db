/*
 * Cuts APDUs into segments, feeds segments to a receiver and reads the APDUs back. The helpers
 * form a loop: cut gives the segments as plain bytes, feed puts them into descriptors for
 * reassembly, and take reads the result. The tests also watch the descriptor pool, which both
 * directions share.
 */
#include "transport/control/sar.h"

#include "testbed/session/support.h"

namespace zarko::test {
namespace {

const bytes user_header = hex("a1a2a3a4");

class sar : public testing::Test {
 protected:
  void SetUp() override { start_runtime(); }
  // The receiver may still hold unread APDUs, so it is flushed before the pool is checked.
  void TearDown() override {
    zuvo_sar_all_flush(receiver);
    EXPECT_TRUE(zuvo_desc_all_free());
  }

  static std::vector<bytes> cut(byte_view apdu, uint32_t mtu) {
    std::vector<bytes> segments;
    const auto out = [&](desc_ptr segment) {
      segments.emplace_back(segment->data_start, segment->data_end);
      return ZUVO_SUCCESS;
    };
    uint32_t sent = 0;
    EXPECT_OK(zuvo_sar_segment(apdu, mtu, user_header, out, sent));
    EXPECT_EQ(sent, apdu.size());
    return segments;
  }

  // Gives the size of the last APDU completed, or nothing. An empty APDU gives 0, which differs
  // from nothing. Results of the reassembly calls are ignored so that broken segments can be fed
  // too.
  std::optional<uint32_t> feed(const std::vector<bytes>& segments) {
    std::optional<uint32_t> completed;
    for (const bytes& segment : segments) {
      desc_ptr packet = zuvo_desc_malloc(segment.size());
      std::ranges::copy(segment, packet->data_start);
      zuvo_sar_reassemble(receiver, std::move(packet), 4, completed);
    }
    return completed;
  }

  bytes take(size_t room, uint32_t expected_remaining = 0) {
    bytes buffer(room);
    uint32_t copied = 0, remaining = 0;
    EXPECT_OK(zuvo_sar_retrieve(receiver, buffer, copied, remaining));
    EXPECT_EQ(remaining, expected_remaining);
    buffer.resize(copied);
    return buffer;
  }

  // 0x20400 is 132,096 bytes, the largest APDU taken; a case below announces 0x20401 and is
  // dropped.
  sZUVO_SAR_INSTANCE receiver = zuvo_sar_open(0x20400);
};

TEST_F(sar, segments_have_these_bytes) {
  // Each segment has 12 bytes of headers: the user's 4, the total (4), the segment's length (2),
  // its type and a zero. An MTU of 14 leaves 2 for data, so 5 bytes go out as 2, 2 and 1. Types 1,
  // 2 and 3 mark first, middle and last; 4 is a whole APDU.
  EXPECT_THAT(cut(hex("0102030405"), 14),
              testing::ElementsAre(hex("a1a2a3a4 00000005 0002 01 00 0102"),
                                   hex("a1a2a3a4 00000005 0002 02 00 0304"),
                                   hex("a1a2a3a4 00000005 0001 03 00 05")));
  EXPECT_THAT(cut(hex("0102"), 14), testing::ElementsAre(hex("a1a2a3a4 00000002 0002 04 00 0102")));
  EXPECT_THAT(cut({}, 14), testing::ElementsAre(hex("a1a2a3a4 00000000 0000 04 00")));
  uint32_t sent = 0;
  // An MTU of 12 leaves no room for data. It must be refused before the output function, which is
  // empty here, is called.
  EXPECT_EQ(zuvo_sar_segment(bytes(1), 12, user_header, {}, sent), ZUVO_ERR_INVALID_PARAM);
}

TEST_F(sar, a_send_stops_short_when_the_descriptors_run_out) {
  std::vector<desc_ptr> kept;
  const auto keep = [&](desc_ptr segment) {
    kept.push_back(std::move(segment));
    return ZUVO_SUCCESS;
  };
  uint32_t sent = 0;
  // With one data byte per segment and every segment kept, each byte costs a descriptor. Running
  // out is still a success, and the count tells how far it got.
  EXPECT_OK(zuvo_sar_segment(bytes(3000), 13, user_header, keep, sent));
  EXPECT_EQ(sent, 2388u);
}

TEST_F(sar, apdus_are_read_in_order_whole_or_in_parts) {
  // An MTU of 1000 carries 988 data bytes, so 989 spill one byte into a second segment, and the
  // reads of 1000 below cross segment borders.
  const bytes large = random_bytes(3000, 1), next = random_bytes(989, 2);
  for (const bytes& apdu : {large, bytes{}, large, next})
    EXPECT_EQ(feed(cut(apdu, 1000)), apdu.size());

  for (uint32_t at = 0; at < 3000; at += 1000) {
    EXPECT_EQ(take(1000, 2000 - at), bytes(&large[at], &large[at] + 1000));
  }
  EXPECT_EQ(take(10), bytes{});
  // Leaves 2820 of 3000 bytes unread; the flush must drop these and stop before the next APDU.
  take(180, 2820);
  EXPECT_OK(zuvo_sar_apdu_flush(receiver));
  EXPECT_EQ(take(4000), next);
  EXPECT_EQ(zuvo_sar_apdu_flush(receiver), ZUVO_ERR_NO_BUFFER);
}

TEST_F(sar, an_apdu_sent_a_byte_at_a_time_does_not_drain_the_pool) {
  const bytes apdu = random_bytes(0x20400, 3);
  EXPECT_EQ(feed(cut(apdu, 13)), apdu.size());
  // The 132,096 one-byte segments far outnumber the descriptors, so the receiver has to pack their
  // data together; fewer than 100 may stay in use.
  EXPECT_GT(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), 2388u - 100);
  EXPECT_EQ(take(apdu.size()), apdu);
}

TEST_F(sar, a_broken_apdu_is_dropped_and_the_next_one_arrives) {
  const char* const first = "00000004 0002 01 00 aabb";
  // The first segment holds 2 of 4 bytes. Adding 3 gives 5, past the total; ending after 1 more
  // gives 3, short of it.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"middle first", {"00000004 0002 02 00 aabb"}},
      {"last first", {"00000002 0002 03 00 aabb"}},
      {"two starts", {first, "00000001 0001 04 00 cc"}},
      {"past its total", {first, "00000004 0003 02 00 ccddee"}},
      {"short of its total", {first, "00000004 0001 03 00 cc"}},
      {"total changes", {first, "00000005 0002 03 00 ccdd"}},
      {"past the largest", {"00020401 0002 01 00 aabb"}},
      {"empty first", {"00000004 0000 01 00"}},
      {"empty middle", {first, "00000004 0000 02 00"}},
      {"data missing", {"00000004 0004 04 00 aabb"}},
      {"header cut", {first, "00000004 00"}},
      {"unknown type", {"00000002 0002 05 00 aabb"}},
  };
  for (const auto& [name, segments] : cases) {
    SCOPED_TRACE(name);
    for (const char* segment : segments)
      EXPECT_FALSE(feed({hex(std::string{"a1a2a3a4"} + segment)}));
    // The partial APDU must be released at the fault itself, not when the next one starts.
    EXPECT_TRUE(zuvo_desc_all_free());
    EXPECT_EQ(feed(cut(hex("010203"), 14)), 3u);
    EXPECT_EQ(take(10), hex("010203"));
  }
}

}  // namespace
}  // namespace zarko::test
