// What the client tells the server: slice acknowledgements, its decoding rate, and requests for
// lost packets; and when it drops slices of its own accord.
#include "imaging/service/packet_repair.h"
#include "imaging/service/rate_control.h"
#include "imaging/service/received_slices.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace img;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::SizeIs;

using pair = slice_ack_apdu::pair;

sZUVO_IMG_DECODER_SLICE_RESULT result(
    uint8_t slice_id, eZUVO_IMG_DECODER_STATUS status = ZUVO_IMG_DECODER_STATUS_OK) {
  return {.status = status, .slice_id = slice_id};
}

// Drives received_slices without the receive service: deliver() puts a slot straight into the
// state it would have, and take() feeds in the decoder's result. The callback's slice ids gather
// in given_up_, so a test can check both what the server is told and what is abandoned locally.
class acknowledgements : public testing::Test {
 protected:
  // As the receive service leaves a slice that it has handed to the decoder.
  void deliver(uint8_t slice_id, bool asks_for_ack) {
    slots_[slice_id].state = slice_state::in_flight;
    slots_[slice_id].acknowledge = asks_for_ack;
  }

  std::optional<slice_ack_apdu> take(const sZUVO_IMG_DECODER_SLICE_RESULT& result) {
    return slots_.take_result(result, [this](uint8_t id) { given_up_.push_back(id); });
  }

  received_slices slots_;
  std::vector<uint8_t> given_up_;
};

TEST_F(acknowledgements, a_good_slice_is_acknowledged_only_when_the_server_asked) {
  deliver(0, false);
  EXPECT_FALSE(take(result(0)));
  deliver(1, true);
  const std::optional ack = take(result(1));
  ASSERT_TRUE(ack);
  // The newest slice comes first. Slice 0 was decoded without an acknowledgement, and the second
  // pair does not repeat it as decoded.
  EXPECT_THAT(ack->pairs[0], FieldsAre(1, slice_state::decoded));
  EXPECT_THAT(ack->pairs[1], FieldsAre(0, slice_state::empty));
}

// No acknowledgement was asked for here; the gap alone forces one. The last pair checked, 0 with
// the state empty, is unused room, and just its state tells it from the lost slice 0 before it.
// The slices are given up oldest first, though the pairs list them newest first.
TEST_F(acknowledgements, slices_that_never_came_are_reported_lost_with_the_next_result) {
  deliver(3, false);
  const std::optional ack = take(result(3));
  ASSERT_TRUE(ack);
  EXPECT_THAT(std::vector(ack->pairs.begin(), ack->pairs.begin() + 5),
              ElementsAre(FieldsAre(3, slice_state::decoded), FieldsAre(2, slice_state::lost),
                          FieldsAre(1, slice_state::lost), FieldsAre(0, slice_state::lost),
                          FieldsAre(0, slice_state::empty)));
  EXPECT_THAT(given_up_, ElementsAre(0, 1, 2));
}

// 260 slices take the 8-bit id past 255 and on to 3, so the last acknowledgement covers 3, 2, 1, 0
// and then 255 down to 244. Since 256 is even, an id stays odd exactly when its count is, and the
// expected state can be worked out from the id. Nothing is given up, because 0 after 255 is no
// gap.
TEST_F(acknowledgements, each_one_repeats_up_to_fifteen_before_it_across_the_wrap) {
  std::optional<slice_ack_apdu> ack;
  for (unsigned count = 0; count < 260; ++count) {
    const auto id = static_cast<uint8_t>(count);
    deliver(id, true);
    ack =
        take(result(id, count % 2 ? ZUVO_IMG_DECODER_STATUS_BAD_REF : ZUVO_IMG_DECODER_STATUS_OK));
    ASSERT_TRUE(ack);
  }
  for (uint8_t i = 0; i < 16; ++i) {
    const auto id = static_cast<uint8_t>(259 - i);
    EXPECT_THAT(ack->pairs[i],
                FieldsAre(id, id % 2 ? slice_state::bad_reference : slice_state::decoded));
  }
  EXPECT_THAT(given_up_, IsEmpty());
}

// A result more than 128 slices ahead of the next to acknowledge counts as failed, whatever the
// decoder said: its slot keeps its state, and the slices before it are lost as for any gap.
TEST_F(acknowledgements, a_result_too_far_ahead_fails_whatever_the_decoder_said) {
  // 128 is the furthest distance still accepted, counted from slice 0, which is next in a fresh
  // object.
  deliver(128, false);
  std::optional ack = take(result(128));
  ASSERT_TRUE(ack);
  EXPECT_THAT(ack->pairs[0], FieldsAre(128, slice_state::decoded));

  // The reset makes slice 0 the next to acknowledge again; without it, 200 would be just 71 after
  // 128 and well within reach.
  slots_.reset();
  given_up_.clear();
  deliver(200, false);
  ack = take(result(200));
  ASSERT_TRUE(ack);
  EXPECT_EQ(test::to_hex(encode_apdu(*ack)),
            "00000008"  // type
            "00000000"  // rate
            "000000"    // unused, sub-session
            "c80b"      // slice 200, still in flight
            "c702c602c502c402c302c202c102c002bf02be02bd02bc02bb02ba02b902"  // 199 to 185 lost
            "00");
  // Each of the slices 0 to 199 is given up, although the acknowledgement has room to name just
  // the latest 15 of them.
  EXPECT_THAT(given_up_, SizeIs(200));

  // Processing goes on from the slice after it.
  deliver(201, false);
  EXPECT_FALSE(take(result(201)));
}

// The failure is acknowledged though the server did not ask. The size is 44 fixed bytes, one count
// byte and 64 tiles of four bytes: 44 + 1 + 256 = 301.
TEST_F(acknowledgements, a_cache_miss_sends_its_missing_tiles) {
  deliver(0, false);
  sZUVO_IMG_DECODER_SLICE_RESULT miss = result(0, ZUVO_IMG_DECODER_STATUS_CACHE_MISS);
  miss.missing.assign(max_missing_tiles, {1, 2, 3, 4});
  const std::optional ack = take(miss);
  ASSERT_TRUE(ack);
  EXPECT_THAT(ack->pairs[0], FieldsAre(0, slice_state::cache_miss));
  EXPECT_THAT(ack->naks, SizeIs(64));
  EXPECT_THAT(encode_apdu(*ack), SizeIs(301));
}

// ---- The decoder's rate

constexpr uint64_t second_us = 1'000'000;

// One slice of `bytes` decoded in a millisecond.
void measure(rate_control& rate, uint32_t bytes, uint32_t rtt_ms, uint64_t& now_us) {
  // The slice is queued but not consumed, so its bytes still weigh on the queue until the test
  // calls slice_consumed(). The clock is passed by reference and moves on for the caller: 1000
  // bytes in 1000 us make 1,000,000 bytes per second.
  rate.slice_queued(bytes, now_us);
  now_us += 1000;
  rate.sample(true, bytes, rtt_ms, now_us);
}

// The sample's first argument is false, so it brings no measurement, and without a rate the queued
// bytes cannot be turned into a waiting time.
TEST(rate, nothing_is_reported_or_dropped_before_the_first_measurement) {
  rate_control rate;
  rate.slice_queued(5000, 0);
  rate.sample(false, 5000, 10, 1000);
  EXPECT_FALSE(rate.report_is_due());
  EXPECT_FALSE(rate.force_slice_drop(2000));
  EXPECT_EQ(rate.report(), 0u);
}

TEST(rate, the_report_is_scaled_by_the_queue_and_rounded_to_32) {
  rate_control rate;
  uint64_t now_us = 0;
  measure(rate, 1000, 10, now_us);  // 1,000,000 bytes per second; one millisecond queued
  EXPECT_TRUE(rate.report_is_due());
  // With a nearly empty queue the report is 130% of the measured rate. Reading it also clears the
  // due flag, as the next line checks.
  EXPECT_EQ(rate.report(), 1'300'000u);
  EXPECT_FALSE(rate.report_is_due());

  rate.slice_queued(99'000, now_us);  // 100 ms
  rate.sample(false, 0, 10, now_us);
  // The 1000 bytes of measure() are still queued, so 100,000 bytes wait, 100 ms at the measured
  // rate, and the factor falls to 70%.
  EXPECT_EQ(rate.report(), 700'000u);

  rate.sample(false, 0, 40, now_us);
  rate.slice_consumed(99'000);
  rate.sample(false, 0, 40, now_us);
  // The queue is back to one millisecond, yet the factor is 90% and not 130%, because the round
  // trip is now 40 ms.
  EXPECT_EQ(rate.report(), 900'000u);  // a long path
}

// Thirty slices of 200,000,000 bytes add up to 6,000,000,000, more than 32 bits hold. At one slice
// per second the rate is still 200,000,000, and the empty queue scales it by 130% to 260,000,000.
TEST(rate, totals_beyond_32_bits_are_measured_and_a_rate_beyond_them_saturates) {
  rate_control rate;
  uint64_t now_us = 0;
  for (int slice = 0; slice < 30; ++slice) {
    rate.slice_queued(200'000'000, now_us);
    now_us += second_us;
    rate.sample(true, 200'000'000, 10, now_us);
    rate.slice_consumed(200'000'000);
  }
  rate.sample(false, 0, 10, now_us);
  EXPECT_EQ(rate.report(), 260'000'000u);

  rate_control fast;
  now_us = 0;
  fast.slice_queued(4'000'000'000, now_us);
  fast.slice_consumed(4'000'000'000);
  fast.sample(true, 4'000'000'000, 10, now_us + 1);
  // 4,000,000,000 bytes in one microsecond exceed the field by far. The result is the largest
  // 32-bit value rounded down to a multiple of 32, not a wrapped one.
  EXPECT_EQ(fast.report(), 0xFFFF'FFE0u);
}

TEST(rate, a_backlog_is_pruned_by_a_quarter_of_its_excess_after_half_a_second) {
  rate_control rate;
  uint64_t now_us = 0;
  measure(rate, 1000, 10, now_us);
  // Empties the queue again, so that the backlog below is exactly 40 slices of 15 ms.
  rate.slice_consumed(1000);
  for (int slice = 0; slice < 40; ++slice) rate.slice_queued(15'000, now_us);  // 600 ms

  // The first call that sees the backlog starts the delay. Exactly 500 ms later is still too
  // early; the time has to be exceeded.
  EXPECT_FALSE(rate.force_slice_drop(now_us));
  EXPECT_FALSE(rate.force_slice_drop(now_us + 500'000));
  const uint64_t later = now_us + 501'000;
  // The test consumes nothing between these calls. Four slices of 15 ms, 60 ms together, use up
  // the share to be pruned, and the fifth call refuses.
  for (int dropped = 0; dropped < 4; ++dropped) EXPECT_TRUE(rate.force_slice_drop(later));
  EXPECT_FALSE(rate.force_slice_drop(later));
}

TEST(rate, pruning_stops_when_the_queue_is_short_again) {
  rate_control rate;
  uint64_t now_us = 0;
  measure(rate, 1000, 10, now_us);
  rate.slice_consumed(1000);
  for (int slice = 0; slice < 40; ++slice) rate.slice_queued(15'000, now_us);
  EXPECT_FALSE(rate.force_slice_drop(now_us));
  EXPECT_TRUE(rate.force_slice_drop(now_us + 501'000));
  // 23 of the 40 slices remain, 23 * 15 = 345 ms. That ends the pruning after a single drop, where
  // the same backlog allowed four in the test above.
  for (int slice = 0; slice < 17; ++slice) rate.slice_consumed(15'000);  // 345 ms
  EXPECT_FALSE(rate.force_slice_drop(now_us + 502'000));

  // A backlog that shrinks during the delay is not pruned.
  for (int slice = 0; slice < 17; ++slice) rate.slice_queued(15'000, now_us);
  // The queue is back at 600 ms, so this call starts a new delay instead of resuming the old
  // pruning.
  EXPECT_FALSE(rate.force_slice_drop(now_us + 600'000));
  // Leaves 25 slices, 375 ms. The next call comes 600 ms after the delay began, so it is the
  // shorter queue that prevents a drop, not the clock.
  for (int slice = 0; slice < 15; ++slice) rate.slice_consumed(15'000);
  EXPECT_FALSE(rate.force_slice_drop(now_us + 1'200'000));
  EXPECT_FALSE(rate.force_slice_drop(now_us + 1'300'000));
}

// ---- Requests for lost packets

std::vector<uint16_t> requested(const std::vector<pkt_retransmit_req_apdu>& requests) {
  // Flattens the requests in the order they would be sent, for tests that do not care how the
  // entries are split between them.
  std::vector<uint16_t> seq_nums;
  for (const auto& request : requests) {
    for (const auto& entry : request.entries) seq_nums.push_back(entry.seq_num);
  }
  return seq_nums;
}

// The first half stays at 10 ms after the loss, so the packet count alone makes it due; the second
// counts no packets, so time alone does. Exactly 50 ms is not enough, 51 is.
TEST(repair, a_loss_is_asked_for_after_four_more_packets_or_50_ms) {
  packet_repair repair;
  repair.mgmt_img_pkt_retrans_add_lost(7, 1000);
  for (int packet = 0; packet < 3; ++packet) {
    repair.mgmt_img_pkt_retrans_incr_pkt_cnt();
    EXPECT_THAT(repair.mgmt_img_pkt_retrans_service_lost_pkt_list(1010, 10), IsEmpty());
  }
  repair.mgmt_img_pkt_retrans_incr_pkt_cnt();
  EXPECT_THAT(requested(repair.mgmt_img_pkt_retrans_service_lost_pkt_list(1010, 10)),
              ElementsAre(7));

  packet_repair by_time;
  by_time.mgmt_img_pkt_retrans_add_lost(8, 1000);
  EXPECT_THAT(by_time.mgmt_img_pkt_retrans_service_lost_pkt_list(1050, 10), IsEmpty());
  EXPECT_THAT(requested(by_time.mgmt_img_pkt_retrans_service_lost_pkt_list(1051, 10)),
              ElementsAre(8));
}

// The second argument of the service call, 130 here and 250 below, decides whether a lost packet
// stays listed after its first request. At 130 it is asked for again 151 ms later, not at 150, and
// then forgotten. At 250 it is forgotten at once.
TEST(repair, a_second_request_follows_only_if_its_answer_can_still_come_in_time) {
  packet_repair near;
  near.mgmt_img_pkt_retrans_add_lost(1, 0);
  const auto first = near.mgmt_img_pkt_retrans_service_lost_pkt_list(51, 130);
  ASSERT_THAT(first, SizeIs(1));
  EXPECT_THAT(first[0].entries[0].earlier_requests, 0);
  EXPECT_THAT(near.mgmt_img_pkt_retrans_service_lost_pkt_list(201, 130), IsEmpty());
  const auto second = near.mgmt_img_pkt_retrans_service_lost_pkt_list(202, 130);
  ASSERT_THAT(second, SizeIs(1));
  EXPECT_EQ(second[0].entries[0].earlier_requests, 1);
  EXPECT_FALSE(near.has_lost_packets());

  packet_repair far;
  far.mgmt_img_pkt_retrans_add_lost(1, 0);
  EXPECT_THAT(far.mgmt_img_pkt_retrans_service_lost_pkt_list(51, 250), SizeIs(1));
  EXPECT_FALSE(far.has_lost_packets());
}

// The sequence numbers wrap: 65520 to 65535 are 16 packets and 0 to 23 are 24 more. The order of
// loss has to survive the wrap, so 65520 opens the first request and 23 closes the second.
TEST(repair, forty_due_packets_make_one_request_of_32_and_one_of_8) {
  packet_repair repair;
  for (uint16_t seq_num = 65520; seq_num != 24; ++seq_num) {
    repair.mgmt_img_pkt_retrans_add_lost(seq_num, 0);
  }
  const auto requests = repair.mgmt_img_pkt_retrans_service_lost_pkt_list(100, 10);
  ASSERT_THAT(requests, SizeIs(2));
  EXPECT_THAT(requests[0].entries, SizeIs(32));
  EXPECT_THAT(requests[1].entries, SizeIs(8));
  EXPECT_EQ(requests[0].entries[0].seq_num, 65520);
  EXPECT_EQ(requests[1].entries[7].seq_num, 23);
}

TEST(repair, a_late_packet_that_was_not_asked_for_restarts_the_wait_of_those_after_it) {
  packet_repair repair;
  repair.mgmt_img_pkt_retrans_add_lost(40, 0);
  repair.mgmt_img_pkt_retrans_add_lost(41, 0);
  for (int packet = 0; packet < 3; ++packet) repair.mgmt_img_pkt_retrans_incr_pkt_cnt();
  // Packet 9 was never listed as lost; its arrival at 40 ms shows that packets are coming out of
  // order. Without it, the fourth packet counted below would make both 40 and 41 due.
  repair.mgmt_img_pkt_retrans_remove(9, 40);
  repair.mgmt_img_pkt_retrans_incr_pkt_cnt();
  // 40 is 31 after 9, and waits again; 41 is beyond the reach of reordering.
  EXPECT_THAT(requested(repair.mgmt_img_pkt_retrans_service_lost_pkt_list(60, 10)),
              ElementsAre(41));
  // The wait of packet 40 began anew at 40 ms, so 91 is the first time that lies more than 50 ms
  // after it.
  EXPECT_THAT(requested(repair.mgmt_img_pkt_retrans_service_lost_pkt_list(91, 10)),
              ElementsAre(40));
}

// The answer is the id of the abandoned slice, not a plain yes. Packet 6 belongs to a slice still
// wanted and 7 was never marked missing; both give no value.
TEST(repair, a_repair_for_a_slice_given_up_is_recognised) {
  packet_repair repair;
  repair.mgmt_img_pkt_retrans_mark_missing_packet(5, 0x21, 0);
  repair.mgmt_img_pkt_retrans_mark_missing_packet(6, 0x22, 0);
  repair.mgmt_img_pkt_retrans_mark_slice_dropped(0x21);
  EXPECT_EQ(repair.mgmt_img_pkt_retrans_is_slice_dropped(5), 0x21);
  EXPECT_FALSE(repair.mgmt_img_pkt_retrans_is_slice_dropped(6));
  EXPECT_FALSE(repair.mgmt_img_pkt_retrans_is_slice_dropped(7));
}

}  // namespace
}  // namespace zarko::test
