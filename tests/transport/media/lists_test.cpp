// The media transport's queue, its three lists and its loss detector.
#include "transport/media/lists.h"

#include <future>

#include "testbed/session/support.h"
#include "transport/media/loss_detector.h"
#include "transport/media/queue.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;

// Checks the send queue, the retransmission list, the reorder list and the loss detector by direct
// calls, with no session or socket. Packets are small descriptors that carry a tag as their
// context, and the tests read the tags back to see which packet came out and when. Sequence
// numbers are 16 bits wide, and the list tests cross from 65535 to 0. The fixture's destructor
// requires that no descriptor is still held, so a test must drain or drop whatever it put in.
class media_lists : public testing::Test {
 protected:
  media_lists() { start_runtime(); }
  ~media_lists() override { EXPECT_TRUE(zuvo_desc_all_free()); }

  static desc_ptr packet(uint32_t tag) {
    desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
    desc->set_context(tag);
    return desc;
  }
};

TEST_F(media_lists, a_full_queue_holds_its_writer_until_there_is_room_or_it_closes) {
  auto event = zuvo_rtos_event_create("test");
  auto queue = zuvo_mgmt_zarko_data_queue_create(2, &event, 4);
  const auto put = [&](uint32_t tag) { return zuvo_mgmt_zarko_data_queue_put(queue, packet(tag)); };
  // The packet is stored in spite of this result, since the first get below returns 1. The put
  // into the empty queue gives the error code and event bit 4; the second put gives neither.
  EXPECT_EQ(put(1), ZUVO_ERR_NO_BUFFER);
  EXPECT_EQ(event_take(event, 4, 0), 4u);
  EXPECT_OK(put(2));
  EXPECT_EQ(event_take(event, 4, 0), 0u);

  auto third = std::async(std::launch::async, put, 3);
  EXPECT_EQ(third.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(zuvo_mgmt_zarko_data_queue_get(queue)->context(), 1u);
  EXPECT_OK(third.get());

  auto fourth = std::async(std::launch::async, put, 4);
  EXPECT_EQ(purge_closed_queue(queue), 0u);
  set_queue_accepting(queue, false);
  EXPECT_EQ(fourth.get(), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_zarko_data_queue_get(queue)->context(), 2u);
  EXPECT_EQ(purge_closed_queue(queue), 1u);
  EXPECT_FALSE(zuvo_mgmt_zarko_data_queue_get(queue));
}

TEST_F(media_lists, a_missing_packet_is_resent_early_once_and_then_by_its_timeout) {
  retrans_list list{6};
  for (const uint16_t seq_num : {65534, 65535, 0, 1, 2, 3})
    ASSERT_OK(zarko_data_list_retrans_put(list, seq_num, packet(seq_num), 1000));
  EXPECT_EQ(zarko_data_list_retrans_put(list, 4, packet(4), 1000), ZUVO_ERR_NO_ROOM);
  const auto due_at = [&](uint32_t now) {
    std::vector<uint64_t> due;
    while (const sZUVO_DESC* desc = retrans_list_next_due(list, now, 300))
      due.push_back(desc->context());
    return due;
  };

  const pkt_run runs[]{{1, 1}, {1, 1}};
  EXPECT_FALSE(
      zarko_data_list_retrans_mark_as_received(list, {65534, 65534, runs, false}).marked_missing);
  // The runs are read from 65534: one missing (65535), one received (0), one missing (1), one
  // received (2). So 65534, 0 and 2 leave, while 65535, 1 and 3 stay.
  EXPECT_EQ(retrans_list_remove_received(list), 3u);
  EXPECT_TRUE(
      zarko_data_list_retrans_mark_as_received(list, {65535, 65534, runs, true}).marked_missing);
  EXPECT_THAT(due_at(1010), ElementsAre(65535, 1));
  EXPECT_FALSE(
      zarko_data_list_retrans_mark_as_received(list, {65535, 65534, runs, true}).marked_missing);
  // Packet 3 was put in at 1000 and falls due at 1000 + 300. The other two were resent at 1010,
  // which restarts their time, so they come due at 1310.
  EXPECT_THAT(due_at(1300), ElementsAre(3));
  EXPECT_THAT(due_at(1310), ElementsAre(65535, 1));
}

TEST_F(media_lists, reordering_keeps_order_across_the_wrap) {
  reorder_list list{30};
  // All six puts succeed, but only 65535, 0 and 3 are kept: 40 and 27 lie 42 and 29 past 65534,
  // and the second 3 is a duplicate.
  for (const uint16_t seq_num : {3, 65535, 40, 0, 3, 27})
    EXPECT_OK(zarko_data_list_reorder_put(list, seq_num, 65534, 27, packet(seq_num)));
  const pkt_runs runs = zarko_data_list_reorder_get_pkt_runs(list, 65533);
  EXPECT_THAT(runs.all(), ElementsAre(pkt_run{1, 2}, pkt_run{2, 1}));
  EXPECT_TRUE(zarko_data_list_reorder_get_pkt_runs(list, 65535).all().empty());
  EXPECT_EQ(reorder_list_run_length(list, 65535), 2u);
  EXPECT_FALSE(zarko_data_list_reorder_get(list, 0));
  for (const uint16_t seq_num : {65535, 0, 3})
    EXPECT_EQ(zarko_data_list_reorder_get(list, seq_num)->context(), seq_num);
  EXPECT_TRUE(list.entries.empty());
}

// The losses that each arrival proves, after the numbers from 0 to `last` came in order.
std::vector<uint32_t> losses(uint16_t last, const std::vector<uint16_t>& arrivals) {
  loss_detector detector;
  for (uint32_t seq_num = 0; seq_num <= last; ++seq_num) detector.update_rx_loss(seq_num);
  std::vector<uint32_t> found;
  found.reserve(arrivals.size());
  for (const uint16_t seq_num : arrivals) found.push_back(detector.update_rx_loss(seq_num));
  return found;
}

TEST(media_loss_detector, a_gap_is_lost_after_eight_later_packets) {
  EXPECT_THAT(losses(9, {11, 12, 13, 14, 15, 16, 17, 18, 19}),
              ElementsAre(0, 0, 0, 0, 0, 0, 0, 1, 0));
  EXPECT_THAT(losses(9, {13, 11, 12, 10, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22}), testing::Each(0));
  // Lost here are 65534, 65535 and 0. The eight later packets count in whatever order they come,
  // so 7 completes them.
  EXPECT_THAT(losses(65533, {8, 1, 2, 3, 4, 5, 6, 7, 9}), ElementsAre(0, 0, 0, 0, 0, 0, 0, 3, 0));
  EXPECT_THAT(losses(0, {2, 5, 6, 7, 8, 9, 10, 11, 12}), ElementsAre(0, 0, 0, 0, 0, 0, 0, 1, 2));
}

}  // namespace
}  // namespace zarko::test
