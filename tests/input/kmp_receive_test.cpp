// What the KMP manager makes of the server's APDUs, given as the bytes that arrive on the input
// channel, and what reaches the host application's callbacks. No session runs, so what the client
// would send in answer goes nowhere.
#include <string>
#include <variant>
#include <vector>

#include "input/kmp/manager.h"
#include "pri/pri.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace kmp;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

class kmp_receive : public ::testing::Test {
 protected:
  void SetUp() override {
    start_runtime(role::client);
    ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
    ASSERT_OK(zuvo_mgmt_kmp_init());
    // Registered before the session opens, as the plug-in does.
    for (uint32_t id = 0; id < ZUVO_MGMT_KMP_CBACK_ID_COUNT; ++id) {
      if (id == ZUVO_MGMT_KMP_CBACK_ID_SET_MULTIPLE_LOCALE) continue;
      ASSERT_OK(
          zuvo_mgmt_kmp_register_event_cback(0, id, [this](auto called, kmp_cback_data& data) {
            calls.emplace_back(called, data);
            // A received shape's data lies in the receive buffer only while the callback runs.
            if (const auto* shape = std::get_if<sZUVO_KMP_PTR_SHAPE>(&data)) {
              shape_bytes.push_back(to_hex(shape->data));
            }
            return 0;
          }));
    }
    app().state = app_state::open;
  }

  static sZUVO_MGMT_KMP_APP_CTXT& app() { return mgmt_kmp_get_pri_cblk(0).app; }

  void receive(std::string_view digits) {
    const bytes apdu = hex(digits);
    std::ranges::copy(apdu, app().receive_buffer.begin());
    dispatch_hdc_apdu(app(), byte_view{app().receive_buffer}.first(apdu.size()));
  }

  // What callback `id` was handed, in order.
  template <typename Data>
  std::vector<Data> handed(eZUVO_MGMT_KMP_CBACK_ID id) const {
    std::vector<Data> all;
    for (const auto& [called, data] : calls) {
      if (called == id) all.push_back(std::get<Data>(data));
    }
    return all;
  }

  std::vector<std::pair<eZUVO_MGMT_KMP_CBACK_ID, kmp_cback_data>> calls;
  std::vector<std::string> shape_bytes;
};

TEST_F(kmp_receive, switches_input_on_by_the_low_byte_of_the_feature_flag) {
  receive("000a0000 00000100");
  EXPECT_FALSE(app().features_enabled);
  receive("000a0000 00000001");
  EXPECT_TRUE(app().features_enabled);
  EXPECT_THAT(handed<uint32_t>(ZUVO_MGMT_KMP_CBACK_ID_FEATURE_ACTIVATION), ElementsAre(0u, 1u));
}

TEST_F(kmp_receive, converts_usb_usages_and_drops_unicode_keys_unless_accepted) {
  app().unicode_accepted = false;
  receive(
      "000a0001 00000000 0000001e 00000000 01 00 0000"    // a scan code
      "000a0001 00000000 000020ac 00000000 02 00 0000"    // a Unicode character
      "000a0001 00000000 00070004 00000000 00 01 0000"    // A as a USB usage
      "000a0001 00000000 00070003 00000000 01 01 0000");  // a usage without a scan code
  EXPECT_THAT(handed<sZUVO_KMP_KBD_EVENT>(ZUVO_MGMT_KMP_CBACK_ID_KBD_EVENT),
              ElementsAre(sZUVO_KMP_KBD_EVENT{0x1E, 1}, sZUVO_KMP_KBD_EVENT{0x1E, 0}));

  calls.clear();
  receive("000a0001 00000000 0000001e 00000000 01 00");  // not a whole record
  EXPECT_THAT(calls, IsEmpty());
  receive("000a0010");  // the client's own query, which no server sends
  EXPECT_THAT(calls, IsEmpty());
  EXPECT_TRUE(log_contains("received unknown HDC APDU (apdu_type=0xA0010)!"));
}

TEST_F(kmp_receive, skips_a_mouse_record_that_the_next_repeats_only_when_coalescing) {
  // x 1, 2 and 3, all absolute, the last two with the left button held.
  const std::string_view three =
      "000a0002 00000000 0001 0000 0000 0000 0000 00 01"
      "000a0002 00000000 0002 0000 ffff 0000 0000 01 01"
      "000a0002 00000000 0003 0000 0000 0000 0000 01 01";
  const auto xs = [&] {
    std::vector<uint32_t> seen;
    for (const auto& mouse : handed<sZUVO_KMP_MOUSE_EVENT>(ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT)) {
      seen.push_back(mouse.x);
    }
    calls.clear();
    return seen;
  };
  receive(three);
  EXPECT_EQ(handed<sZUVO_KMP_MOUSE_EVENT>(ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT)[1].dx, -1);
  EXPECT_THAT(xs(), ElementsAre(1u, 2u, 3u));
  ASSERT_OK(zuvo_mgmt_kmp_set_mouse_coalescing(true));
  receive(three);
  EXPECT_THAT(xs(), ElementsAre(1u, 3u));
}

TEST_F(kmp_receive, raises_the_repeat_rate_to_the_least_or_switches_repeat_off) {
  app().client_auto_repeat = true;
  receive("000a0006 00000000 000a 0064");  // 10 ms and 100 ms
  app().client_auto_repeat = false;
  receive("000a0006 00000000 0100 0200");
  receive("000a0007 00000000 05 000000");  // NUM and SCROLL
  EXPECT_THAT(handed<sZUVO_KMP_KBD_STATE>(ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE),
              ElementsAre(FieldsAre(false, false, true, 0, 0x0409, 0, 30, 200),
                          FieldsAre(false, false, true, 0, 0x0409, 0, 0xFFFF, 0xFFFF),
                          FieldsAre(true, false, false, 5, 0x0409, 0, 0xFFFF, 0xFFFF)));
  receive("000a0006 00000000 000a");  // short
  EXPECT_TRUE(log_contains("received set kbd rate APDU with invalid length (10)"));
}

TEST_F(kmp_receive, hands_on_visibility_location_and_the_first_of_several_locales) {
  receive("000a0008 00000000 00 000000");
  EXPECT_THAT(handed<uint32_t>(ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_VISIBILITY), ElementsAre(0u));

  ASSERT_OK(zuvo_mgmt_kmp_set_mouse_mode(0, kmp_mouse_mode::relative));
  receive("000a0005 00000000 7fff 0010");
  const auto location = handed<sZUVO_KMP_PTR_LOCATION>(ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_LOCATION);
  ASSERT_EQ(location.size(), 1u);
  EXPECT_THAT(location[0], FieldsAre(0x7FFFu, 0x10u));

  // Twelve locales, more than the ten that there is room for; languages come first. With no
  // callback for lists the first locale alone is set.
  receive(
      "000a0011 00000000 00000000 0000000c"
      "0407 040c 0000 0000 0000 0000 0000 0000 0000 0000"
      "0807 080c 0000 0000 0000 0000 0000 0000 0000 0000"
      "00000000 00000000");
  EXPECT_TRUE(log_contains("received multiple locale APDU with too many locales! Ignoring some!"));
  EXPECT_THAT(handed<sZUVO_KMP_KBD_LOCALE>(ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_LOCALE),
              ElementsAre(sZUVO_KMP_KBD_LOCALE{0x0407, 0x0807}));
  EXPECT_EQ(app().kbd_state.language, 0x0407);
  EXPECT_EQ(app().kbd_state.layout, 0x0807);
}

TEST_F(kmp_receive, keeps_a_shape_in_the_slot_that_the_server_names_and_recalls_it) {
  // 2 by 1, alpha, hot spot (1, 0), for slot 3.
  receive("000a0003 00000000 00 83 01 00 02 01 00 00  11223344 55667788");
  receive("000a0004 00000000 03 000000");
  receive("000a0004 00000000 14 000000");                          // slot 20: none such
  receive("000a0003 00000000 00 94 00 00 01 01 00 00  aabbccdd");  // shown, not kept
  const auto shapes = handed<sZUVO_KMP_PTR_SHAPE>(ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE);
  ASSERT_EQ(shapes.size(), 3u);
  const shape_slot& slot = app().slots[3];
  EXPECT_EQ(shapes[1].data.data(), slot.data.data());
  for (const sZUVO_KMP_PTR_SHAPE& shape : {shapes[0], shapes[1]}) {
    EXPECT_THAT(shape, FieldsAre(kmp_shape_alpha, 1, 0, 2, 1, 0, 0, testing::_));
  }
  EXPECT_THAT(shape_bytes, ElementsAre("1122334455667788", "1122334455667788", "aabbccdd"));
  for (const shape_slot& other : app().slots) {
    if (&other != &slot) {
      EXPECT_TRUE(other.shape.data.empty());
    }
  }
}

}  // namespace
}  // namespace zarko::test
