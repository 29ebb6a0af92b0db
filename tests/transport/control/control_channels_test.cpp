// The three services on a media transport without a connection. The RTOS layer stays closed, so
// nothing drains a queue and the timers move only when a test turns the wheel.
#include "transport/control/control_channels.h"

#include "pri/pri.h"
#include "runtime/vtimer.h"
#include "testbed/session/config.h"
#include "testbed/session/media_end.h"
#include "transport/media/queue.h"
#include "transport/media/zarko_data.h"

namespace zarko::test {
namespace {

class control_channels : public testing::Test {
 protected:
  void SetUp() override {
    start_transport_without_connection();
    // The first call must succeed and a second one must be refused, so each test starts with the
    // three services initialised exactly once.
    for (const auto init : {zuvo_mgmt_fcc_init, zuvo_mgmt_ufcc_init, zuvo_mgmt_hdc_init}) {
      ASSERT_OK(init());
      ASSERT_EQ(init(), ZUVO_ERR_NOT_READY);
    }
  }
};

TEST_F(control_channels, each_has_its_own_limits_and_event_values) {
  // The pointer types come from the FCC functions, so the table compiles only while the UFCC and
  // HDC functions keep the same signatures.
  const struct {
    decltype(&zuvo_mgmt_fcc_connect) connect;
    decltype(&zuvo_mgmt_fcc_disconnect) disconnect;
    decltype(&zuvo_mgmt_fcc_send) send;
    decltype(&zuvo_mgmt_fcc_apdu_flush) flush;
    uint32_t users, largest, open_timeout, reset;
  } services[] = {
      {zuvo_mgmt_fcc_connect, zuvo_mgmt_fcc_disconnect, zuvo_mgmt_fcc_send,
       zuvo_mgmt_fcc_apdu_flush, 6, 4000, 0x4, 0x8},
      {zuvo_mgmt_ufcc_connect, zuvo_mgmt_ufcc_disconnect, zuvo_mgmt_ufcc_send,
       zuvo_mgmt_ufcc_apdu_flush, 6, 450, 0x40, 0x80},
      {zuvo_mgmt_hdc_connect, zuvo_mgmt_hdc_disconnect, zuvo_mgmt_hdc_send,
       zuvo_mgmt_hdc_apdu_flush, 7, 132'096, 0x4, 0x8},
  };
  for (const auto& service : services) {
    SCOPED_TRACE(service.largest);
    // User numbers start at 0: with 6 users, 5 is the last valid one and 6 the first refused.
    const eZUVO_MGMT_FCC_USER_TYPE last{service.users - 1}, beyond{service.users};
    std::vector<uint32_t> events;
    const auto record = [&](uint32_t, uint32_t event) { events.push_back(event); };
    EXPECT_EQ(service.connect(beyond, 0, record), ZUVO_ERR_INVALID_PARAM);
    EXPECT_EQ(service.connect(last, 1, record), ZUVO_ERR_INVALID_PARAM);
    EXPECT_OK(service.connect(last, 0, record));

    // Starts at 1 so that the 0 expected below proves that the refused send wrote it.
    uint32_t sent = 1;
    EXPECT_EQ(service.send(last, 0, bytes(service.largest + 1), sent), ZUVO_ERR_INVALID_PARAM);
    EXPECT_EQ(sent, 0u);
    // A payload of exactly the largest size gets past the size check and fails on the state
    // instead, because the channel has not opened.
    EXPECT_EQ(service.send(last, 0, bytes(service.largest), sent), ZUVO_ERR_NOT_READY);
    EXPECT_EQ(service.flush(last, 0), ZUVO_ERR_NO_BUFFER);

    // The 300 ticks bring the open time-out. The disconnect that follows still succeeds and adds
    // the reset event, so the order of the two values matters.
    vtimer_advance(300);
    EXPECT_OK(service.disconnect(last, 0));
    EXPECT_THAT(events, testing::ElementsAre(service.open_timeout, service.reset));
  }
  // Refused sends and the abandoned connects must have given back their descriptors.
  EXPECT_TRUE(zuvo_desc_all_free());
}

TEST_F(control_channels, ufcc_drops_the_oldest_packet_of_a_full_queue) {
  sZUVO_ZARKO_DATA_QUEUE& queue = zuvo_zarko_data_get_tx_queue(
      zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC));
  set_queue_accepting(queue, true);
  // Each packet is one byte longer than the one before, so its size tells its age. The loop ends
  // when the queue has no room left.
  for (size_t size = 1; zuvo_mgmt_zarko_data_queue_free(queue) > 0; ++size) {
    zuvo_mgmt_zarko_data_queue_put(queue, zuvo_desc_malloc(size));
  }
  EXPECT_OK(zuvo_mgmt_ufcc_connect(ZUVO_MGMT_UFCC_USER_IMG, 0, {}));
  // Connecting has to queue a packet of its own. The one-byte packet at the head makes way for it,
  // which leaves the two-byte packet first.
  EXPECT_EQ(zuvo_mgmt_zarko_data_queue_get(queue)->size(), 2u);
  EXPECT_TRUE(log_contains("ufcc_scp_seg_out: culling head of queue"));
}

}  // namespace
}  // namespace zarko::test
