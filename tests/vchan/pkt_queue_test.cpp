// The bounded packet queue: room, time-outs, in-place reads and flushes.
#include <thread>

#include "runtime/rtos.h"
#include "testbed/session/support.h"
#include "vchan/pkt_queue.h"

namespace zarko::test {
namespace {

constexpr uint32_t forever = ZUVO_RTOS_WAIT_FOREVER;

TEST(pkt_queue, fills_times_out_and_makes_room_for_a_waiting_writer) {
  sZUVO_PKT_QUEUE queue{"test", 4, 16, 2};
  uint32_t count = 0;
  uint32_t total = 0;
  EXPECT_OK(queue.put(bytes{1, 2, 3}, 0, &count, &total));
  EXPECT_OK(queue.put(bytes{}, 0, &count, &total));  // an empty packet counts too
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(queue.put(bytes{4}, 0), ZUVO_ERR_TIMEOUT);
  EXPECT_EQ(queue.put(bytes(17), 0), ZUVO_ERR_NO_MEMORY);

  std::thread writer{[&] { EXPECT_OK(queue.put(bytes{5}, 30'000)); }};
  // Too small for header room and packet: the length is told and the packet stays.
  bytes destination(6);
  uint32_t length = 0;
  EXPECT_EQ(queue.get(destination, 0, length), ZUVO_ERR_NO_MEMORY);
  EXPECT_EQ(length, 3u);
  destination.resize(7);
  EXPECT_OK(queue.get(destination, 0, length));
  EXPECT_EQ(to_hex(byte_view{destination}.subspan(4)), "010203");
  writer.join();
  EXPECT_EQ(queue.get_info().packets, 2u);
  EXPECT_EQ(queue.get_info().bytes, 1u);
}

TEST(pkt_queue, a_flush_aborts_every_waiter_until_it_is_reset) {
  sZUVO_PKT_QUEUE queue{"test", 0, 16, 1};
  std::atomic<int> aborted{0};
  std::vector<std::thread> readers;
  readers.reserve(3);
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      byte_span block;
      uint32_t length = 0;
      if (queue.get_no_copy(forever, block, length) == ZUVO_ERR_ABORT) ++aborted;
    });
  }
  // One flush, whether a reader waits already or only comes to wait afterwards.
  queue.flush();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(aborted, 3);

  EXPECT_OK(queue.put(bytes{1}, 0));
  EXPECT_EQ(queue.put(bytes{2}, forever), ZUVO_ERR_ABORT);  // full, and still flushed
  queue.flush_reset();
  EXPECT_EQ(queue.put(bytes{2}, 0), ZUVO_ERR_TIMEOUT);
}

TEST(pkt_queue, a_reader_keeps_its_packet_through_a_flush) {
  sZUVO_PKT_QUEUE queue{"test", 4, 8, 2};
  EXPECT_OK(queue.put(bytes{0xAA, 0xBB}, 0));
  EXPECT_OK(queue.put(bytes{0xCC}, 0));
  byte_span block;
  uint32_t length = 0;
  ASSERT_OK(queue.get_no_copy(0, block, length));
  queue.flush();
  queue.flush_reset();
  // New packets may take the freed blocks, not the one still being read.
  EXPECT_OK(queue.put(bytes{1, 1}, 0));
  EXPECT_OK(queue.put(bytes{2, 2}, 0));
  EXPECT_EQ(to_hex(block.subspan(4, length)), "aabb");
  uint32_t remaining = 0;
  EXPECT_OK(queue.get_no_copy_done(&remaining));
  EXPECT_EQ(remaining, 2u);  // the done call took nothing else with it
  ASSERT_OK(queue.get_no_copy(0, block, length));
  EXPECT_EQ(to_hex(block.subspan(4, length)), "0101");
  EXPECT_OK(queue.get_no_copy_done());
  EXPECT_EQ(queue.num_pkts(), 1u);
}

}  // namespace
}  // namespace zarko::test
