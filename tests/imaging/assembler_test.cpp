// Gathering image packets into slices: order, wrap-around, duplicates, holes and time-outs.
#include "imaging/service/assembler.h"

#include <algorithm>
#include <random>

#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace img;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

TEST(wrapping, distances_are_signed_across_the_wrap) {
  EXPECT_EQ(seq_distance(2, 65534), 4);
  EXPECT_EQ(seq_distance(65534, 2), -4);
  EXPECT_EQ(seq_distance(0x8000, 0), -32768);
  EXPECT_EQ(seq_distance(0x7FFF, 0), 32767);
  EXPECT_EQ(slice_distance(1, 254), 3);
  EXPECT_EQ(slice_distance(254, 1), -3);
  EXPECT_EQ(slice_distance(200, 100), 100);
  EXPECT_EQ(slice_distance(100, 200), -100);
}

// The words as a server's packetiser fills them: packet 3, which ends its slice, of fsp 21 on
// display 3 in flight 0xAB; frame 5 with an acknowledgement request, slice 0x3C, sub-session 10 and
// a cache preamble.
TEST(context, each_field_is_read_from_where_the_server_puts_it) {
  const packet_context context{.word0 = 0xABD58003, .word1 = 0x1A3C85};
  EXPECT_EQ(context.index(), 3);
  EXPECT_TRUE(context.ends_slice());
  EXPECT_EQ(context.fsp(), 21);
  EXPECT_EQ(context.display(), 3);
  EXPECT_EQ(context.flight(), 0xAB);
  EXPECT_TRUE(context.asks_for_ack());
  EXPECT_EQ(context.slice_id(), 0x3C);
  EXPECT_EQ(context.subsession(), 10);
  EXPECT_FALSE((packet_context{.word0 = 0x7FFF, .word1 = 0x7F}).ends_slice());
  EXPECT_FALSE((packet_context{.word0 = 0x7FFF, .word1 = 0x7F}).asks_for_ack());

  // What the host role sends in their place: no flight, and its own slice id.
  const packet_context sent = context.stamped(0x42);
  EXPECT_EQ(sent.word0, 0x00D58003u);
  EXPECT_EQ(sent.word1, 0x1A4285u);
}

struct packet_fields {
  uint16_t seq_num;
  uint8_t slice_id;
  uint16_t index;
  bool ends = false;
};

class assembler_test : public testing::Test {
 protected:
  void SetUp() override { start_runtime(); }

  // Each packet carries its sequence number, so that a slice shows what it is made of.
  static image_packet packet(const packet_fields& fields) {
    desc_ptr desc = zuvo_desc_malloc(2);
    store_be<uint16_t>(desc->data_start, fields.seq_num);
    const uint32_t word0 = fields.index | (fields.ends ? packet_context::end_of_slice_bit : 0);
    return {std::move(desc), fields.seq_num, {word0, uint32_t{fields.slice_id} << 8}};
  }

  // The slices that came out of adding it, as the sequence numbers of their packets.
  std::vector<std::vector<uint16_t>> add(const packet_fields& fields) {
    newest_ = seq_distance(fields.seq_num, newest_) > 0 ? fields.seq_num : newest_;
    assembly_step step{.now_ms = now_ms_, .newest_seq_num = newest_};
    assembler_.add(packet(fields), step);
    return drain(step);
  }

  std::vector<std::vector<uint16_t>> poll() {
    assembly_step step{.now_ms = now_ms_, .newest_seq_num = newest_};
    assembler_.deliver_if_ready(step);
    return drain(step);
  }

  // One leaves for each call, as with the transport, which calls again while one does.
  std::vector<std::vector<uint16_t>> drain(assembly_step& step) {
    std::vector<std::vector<uint16_t>> slices;
    while (step.slice) {
      std::vector<uint16_t> seq_nums;
      for (const sZUVO_DESC* desc = step.slice.get(); desc; desc = desc->next) {
        seq_nums.push_back(load_be<uint16_t>(desc->data_start));
      }
      EXPECT_EQ(step.slice->chain_length, 2 * seq_nums.size());
      EXPECT_EQ(slots_[assembler_.last_slice_id()].state, slice_state::in_flight);
      slices.push_back(std::move(seq_nums));
      lost_ += step.lost_packets;
      step = {.now_ms = now_ms_, .newest_seq_num = newest_};
      assembler_.deliver_if_ready(step);
    }
    lost_ += step.lost_packets;
    return slices;
  }

  // A lone one-packet slice far ahead, let through by the time-out: the assembler then stands
  // there.
  void jump_to(uint16_t seq_num, uint8_t slice_id) {
    EXPECT_THAT(add({seq_num, slice_id, 0, true}), IsEmpty());
    now_ms_ += limits_with_repair.timeout_ms;
    EXPECT_THAT(poll(), ElementsAre(ElementsAre(seq_num)));
    lost_ = 0;
  }

  received_slices slots_;
  sZUVO_MGMT_IMG_STATS statistics_;
  slice_assembler assembler_{slots_, statistics_};
  uint32_t now_ms_ = 1000;
  uint16_t newest_ = 0xFFFF;
  uint32_t lost_ = 0;
};

TEST_F(assembler_test, a_slice_is_one_chain_whichever_order_its_packets_come_in) {
  EXPECT_THAT(add({0, 0, 0}), IsEmpty());
  EXPECT_THAT(add({2, 0, 2, true}), IsEmpty());
  EXPECT_THAT(add({1, 0, 1}), ElementsAre(ElementsAre(0, 1, 2)));

  EXPECT_THAT(add({5, 1, 2, true}), IsEmpty());
  EXPECT_THAT(add({4, 1, 1}), IsEmpty());
  EXPECT_THAT(add({3, 1, 0}), ElementsAre(ElementsAre(3, 4, 5)));
  EXPECT_EQ(lost_, 0u);
}

TEST_F(assembler_test,
       shuffled_and_duplicated_packets_come_out_whole_and_in_order_across_both_wraps) {
  jump_to(30000, 100);
  jump_to(60000, 200);
  jump_to(65520, 245);

  // Slices 246 to 255 and 0 to 9 of three packets each, from sequence number 65521 to 24.
  std::vector<packet_fields> packets;
  std::vector<std::vector<uint16_t>> expected;
  uint16_t seq_num = 65521;
  for (uint8_t slice_id = 246; slice_id != 10; ++slice_id) {
    expected.emplace_back();
    for (uint16_t index = 0; index < 3; ++index) {
      expected.back().push_back(seq_num);
      packets.push_back({seq_num++, slice_id, index, index == 2});
    }
  }
  std::mt19937 random{8};
  for (size_t i = 0; i < 12; ++i) packets.push_back(packets[random() % packets.size()]);
  std::ranges::shuffle(packets, random);

  std::vector<std::vector<uint16_t>> slices;
  for (const packet_fields& fields : packets)
    std::ranges::move(add(fields), std::back_inserter(slices));
  EXPECT_THAT(slices, ElementsAreArray(expected));
  EXPECT_EQ(lost_, 0u);
  EXPECT_EQ(assembler_.last_slice_id(), 9);
}

TEST_F(assembler_test, a_packet_past_index_255_is_dropped_and_its_slice_leaves_by_time_out) {
  for (uint16_t index = 0; index < 256; ++index) {
    EXPECT_THAT(add({index, 0, index}), IsEmpty());
  }
  EXPECT_THAT(add({256, 0, 256, true}), IsEmpty());
  EXPECT_EQ(statistics_.largest_slice_packets, 256u);
  // The next slice waits for the first to be given up.
  EXPECT_THAT(add({257, 1, 0, true}), IsEmpty());
  now_ms_ += limits_with_repair.timeout_ms;
  EXPECT_THAT(poll(), IsEmpty());  // time-outs are looked at only when a packet arrives
  EXPECT_THAT(add({258, 2, 0}), ElementsAre(ElementsAre(257)));
  EXPECT_EQ(lost_, 257u);
}

TEST_F(assembler_test, old_and_repeated_packets_are_dropped) {
  EXPECT_THAT(add({0, 0, 0, true}), ElementsAre(ElementsAre(0)));
  EXPECT_THAT(add({0, 0, 0, true}), IsEmpty());  // already delivered
  EXPECT_THAT(add({1, 0, 0, true}), IsEmpty());  // a slice that has left
  EXPECT_THAT(add({2, 1, 0}), IsEmpty());
  EXPECT_THAT(add({2, 1, 0}), IsEmpty());  // a duplicate in its chain
  // The packet of the slice that had left leaves a hole, which only the time-out closes.
  EXPECT_THAT(add({3, 1, 1, true}), IsEmpty());
  now_ms_ += limits_with_repair.timeout_ms;
  EXPECT_THAT(add({4, 2, 0}), ElementsAre(ElementsAre(2, 3)));
  EXPECT_EQ(lost_, 1u);
}

TEST_F(assembler_test, after_a_hole_the_next_slice_waits_for_the_time_out_and_the_gap_is_lost) {
  for (const chain_limits limits : {limits_with_repair, limits_without_repair}) {
    assembler_.reset();
    assembler_.set_limits(limits);
    newest_ = 0xFFFF;
    lost_ = 0;
    EXPECT_THAT(add({0, 0, 0}), IsEmpty());  // its end never comes
    EXPECT_THAT(add({2, 1, 0, true}), IsEmpty());
    now_ms_ += limits.timeout_ms - 1;
    EXPECT_THAT(poll(), IsEmpty());
    now_ms_ += 1;
    // The broken chain goes first, by its own time-out, and then the complete one.
    EXPECT_THAT(add({3, 2, 0}), ElementsAre(ElementsAre(2)));
    EXPECT_EQ(lost_, 2u);
  }
}

TEST_F(assembler_test, a_tail_more_than_100_packets_behind_is_not_waited_for) {
  EXPECT_THAT(add({0, 0, 0}), IsEmpty());
  EXPECT_THAT(add({2, 1, 0, true}), IsEmpty());
  for (uint16_t seq_num = 3; seq_num < 103; ++seq_num) {
    EXPECT_THAT(add({seq_num, 2, static_cast<uint16_t>(seq_num - 3)}), IsEmpty()) << seq_num;
  }
  EXPECT_THAT(add({103, 2, 100}), ElementsAre(ElementsAre(2)));
}

TEST_F(assembler_test, without_repair_a_ninth_chain_forces_out_the_first) {
  assembler_.set_limits(limits_without_repair);
  // Eight slices, each missing its first packet.
  for (uint8_t slice_id = 0; slice_id < 8; ++slice_id) {
    EXPECT_THAT(add({static_cast<uint16_t>(2 * slice_id + 1), slice_id, 1, true}), IsEmpty());
  }
  // The first is given up; the second is then first, but still has its hole.
  EXPECT_THAT(add({17, 8, 1, true}), IsEmpty());
  EXPECT_EQ(assembler_.last_slice_id(), 0);
  EXPECT_EQ(lost_, 1u);
  EXPECT_THAT(add({2, 1, 0}), ElementsAre(ElementsAre(2, 3)));
}

}  // namespace
}  // namespace zarko::test
