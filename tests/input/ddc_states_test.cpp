// The DDC manager's state machine, fed one message at a time as its thread would be; no session
// runs, so nothing leaves.
#include "input/ddc/manager.h"
#include "pri/pri.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace ddc;

// A display's attachment asked for while the control channel is still opening waits, without
// going round the queue, until the channel has opened; then it takes its turn like any other.
TEST(ddc_states, keep_a_display_change_aside_until_the_channel_opens) {
  start_runtime(role::client);
  ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
  ASSERT_OK(zuvo_mgmt_ddc_init());
  sZUVO_MGMT_DDC_MASTER& ddc = mgmt_ddc_get_master();
  sZUVO_MGMT_DDC_PRI_CBLK& cblk = mgmt_ddc_get_pri_cblk(0);
  cblk.state = eZUVO_MGMT_DDC_STATE::connecting;

  const message detach{.type = EVENT_MGMT_DDC_DISPLAY_DISCONNECTED, .display = 1};
  const message attach{.type = EVENT_MGMT_DDC_DISPLAY_CONNECTED, .display = 2};
  mgmt_ddc_dispatch(detach);
  mgmt_ddc_dispatch(attach);
  EXPECT_EQ(zuvo_msg_queue_num_msgs(ddc.queue), 0u);
  EXPECT_EQ(cblk.state, eZUVO_MGMT_DDC_STATE::connecting);

  mgmt_ddc_dispatch({.type = EVENT_MGMT_DDC_FCC_OPEN});
  EXPECT_EQ(cblk.state, eZUVO_MGMT_DDC_STATE::inactive);
  EXPECT_EQ(zuvo_msg_queue_get(ddc.queue, ZUVO_RTOS_NO_WAIT), detach);
  EXPECT_EQ(zuvo_msg_queue_get(ddc.queue, ZUVO_RTOS_NO_WAIT), attach);
  EXPECT_EQ(zuvo_msg_queue_num_msgs(ddc.queue), 0u);
}

}  // namespace
}  // namespace zarko::test
