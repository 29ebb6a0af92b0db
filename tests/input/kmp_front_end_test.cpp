// The KMP manager's front end, with its PRI's application context put in the state that a test
// needs; no session runs, so nothing leaves.
#include <cstdint>
#include <future>
#include <vector>

#include "input/kmp/manager.h"
#include "pri/pri.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace kmp;

// With no session every send fails, and each failure asks whether the session is ending: that
// counts the HDC messages that would have gone, and the transmit buffer still holds each one's
// type word.
int sends_tried = 0;
std::vector<uint32_t> types_tried;
bool count_a_send() {
  const std::vector<uint8_t>& sent = mgmt_kmp_get_pri_cblk(0).app.transmit_buffer;
  types_tried.push_back(uint32_t{sent[0]} << 24 | uint32_t{sent[1]} << 16 | uint32_t{sent[2]} << 8 |
                        sent[3]);
  return ++sends_tried, false;
}

class kmp_front_end : public ::testing::Test {
 protected:
  void SetUp() override {
    start_runtime(role::client);
    ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
    ASSERT_OK(zuvo_mgmt_kmp_init());
    sends_tried = 0;
    types_tried.clear();
  }

  static sZUVO_MGMT_KMP_APP_CTXT& app() { return mgmt_kmp_get_pri_cblk(0).app; }
  static void open(bool features_enabled) {
    app().state = app_state::open;
    app().features_enabled = features_enabled;
  }

  // Whether another thread could take "kmp_mutex" now.
  static bool mutex_is_free() {
    return std::async(std::launch::async,
                      [] {
                        if (!app().kmp_mutex.try_lock()) return false;
                        app().kmp_mutex.unlock();
                        return true;
                      })
        .get();
  }
};

// The server's feature activation, as it arrives on the input channel.
void receive_feature_activation(uint8_t enable) {
  sZUVO_MGMT_KMP_APP_CTXT& app = mgmt_kmp_get_pri_cblk(0).app;
  const bytes apdu = hex("000a0000 000000" + to_hex(bytes{enable}));
  std::ranges::copy(apdu, app.receive_buffer.begin());
  dispatch_hdc_apdu(app, byte_view{app.receive_buffer}.first(apdu.size()));
}

// What the host sends as the session becomes active comes before the server's feature activation,
// and the host cannot see when that is: so it waits, and goes when the server takes input, the
// mouse batch first, then the keys, then the touch frames, whatever order the host gave them in.
TEST_F(kmp_front_end, holds_input_from_the_sessions_start_until_the_server_takes_it) {
  zuvo_mgmt_kmp_set_teardown_query(count_a_send);
  const sZUVO_KMP_KBD_EVENT keys[] = {{0x1E, 1}, {0x1E, 0}};
  EXPECT_OK(send_kbd(0, keys));  // no session yet
  EXPECT_OK(zuvo_mgmt_kmp_send_mouse(0, {.buttons = 1}));
  EXPECT_EQ(app().input.kbd_bytes() + app().input.mouse_bytes(), 0u);

  mgmt_kmp_app_activate(app());
  EXPECT_OK(send_kbd(0, keys));
  EXPECT_OK(zuvo_mgmt_kmp_send_mouse(0, {.buttons = 1}));
  EXPECT_OK(kmp_send_touch(0, {.point_count = 1}));
  for (int pass = 0; pass < 3; ++pass) mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(app().input.kbd_bytes(), 40u);
  EXPECT_EQ(app().input.mouse_bytes(), 20u);
  EXPECT_GT(app().input.touch_bytes(), 0u);
  EXPECT_EQ(sends_tried, 0);

  receive_feature_activation(1);
  mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(types_tried, (std::vector<uint32_t>{0x000A0002, 0x000A0001, 0x000A0012}));
  EXPECT_EQ(app().input.kbd_bytes() + app().input.mouse_bytes() + app().input.touch_bytes(), 0u);
  EXPECT_OK(send_kbd(0, keys));
  EXPECT_EQ(app().input.kbd_bytes(), 40u);
  EXPECT_EQ(send_kbd(1, keys), ZUVO_ERR_INVALID_PARAM);
}

TEST_F(kmp_front_end, drops_held_input_when_the_session_ends_or_the_server_refuses_input) {
  const sZUVO_KMP_KBD_EVENT key[] = {{0x1E, 1}};
  mgmt_kmp_app_activate(app());
  ASSERT_OK(send_kbd(0, key));
  mgmt_kmp_app_reset(app());  // ended before the server said anything
  EXPECT_OK(send_kbd(0, key));
  EXPECT_EQ(app().input.kbd_bytes(), 20u);
  mgmt_kmp_app_activate(app());  // the next session starts with nothing of the last
  EXPECT_EQ(app().input.kbd_bytes(), 0u);

  ASSERT_OK(send_kbd(0, key));
  receive_feature_activation(0);
  mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(app().input.kbd_bytes(), 0u);
  EXPECT_OK(send_kbd(0, key));
  EXPECT_OK(zuvo_mgmt_kmp_send_mouse(0, {}));
  EXPECT_EQ(app().input.kbd_bytes() + app().input.mouse_bytes(), 0u);
}

// Held input meets the buffers' bounds as input that is sent does: what finds no room is dropped,
// and what was taken all goes.
TEST_F(kmp_front_end, holds_no_more_input_than_the_buffers_take) {
  zuvo_mgmt_kmp_set_teardown_query(count_a_send);
  mgmt_kmp_app_activate(app());
  const std::vector<sZUVO_KMP_KBD_EVENT> keys(3'001, {0x1E, 1});
  EXPECT_OK(send_kbd(0, keys));
  EXPECT_EQ(app().input.kbd_bytes(), 60'000u);
  for (int i = 0; i < 124; ++i) ASSERT_OK(zuvo_mgmt_kmp_send_mouse(0, {.x = uint32_t(i)}));
  EXPECT_EQ(zuvo_mgmt_kmp_send_mouse(0, {}), ZUVO_ERR_NO_ROOM);
  mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(app().input.kbd_bytes(), 60'000u);
  EXPECT_EQ(app().input.mouse_bytes(), 2'480u);

  receive_feature_activation(1);
  mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(sends_tried, 3);  // the whole batch, then the keys in two messages
  EXPECT_EQ(app().input.kbd_bytes() + app().input.mouse_bytes(), 0u);
}

TEST_F(kmp_front_end, discards_what_is_queued_once_the_server_switches_input_off) {
  open(true);
  const sZUVO_KMP_KBD_EVENT keys[] = {{0x1E, 1}, {0x1E, 0}};
  ASSERT_OK(send_kbd(0, keys));
  ASSERT_OK(zuvo_mgmt_kmp_send_mouse(0, {.buttons = 1}));
  sZUVO_KMP_TOUCH_FRAME touch{.point_count = 1};
  ASSERT_OK(kmp_send_touch(0, touch));
  app().features_enabled = false;
  mgmt_kmp_app_process_periodic(app());
  EXPECT_EQ(app().input.kbd_bytes(), 0u);
  EXPECT_EQ(app().input.mouse_bytes(), 0u);
  EXPECT_EQ(app().input.touch_bytes(), 0u);
}

TEST_F(kmp_front_end, takes_only_the_announcing_callbacks_while_open) {
  int shapes = 0;
  ASSERT_OK(zuvo_mgmt_kmp_register_event_cback(0, ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE,
                                               [&](auto, auto&) { return ++shapes, 0; }));
  open(true);
  app().hdc_active = true;
  EXPECT_EQ(zuvo_mgmt_kmp_register_event_cback(0, ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE,
                                               [](auto, auto&) { return 0; }),
            ZUVO_ERR_NOT_READY);
  kmp_cback_data none;
  EXPECT_EQ(call_user(app(), ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE, none), 0);
  EXPECT_EQ(shapes, 1);  // the first one stayed

  int announced = 0;
  EXPECT_OK(zuvo_mgmt_kmp_register_event_cback(0, ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE,
                                               [&](auto, auto&) { return ++announced, 0; }));
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(zuvo_mgmt_kmp_register_event_cback(0, 14, [](auto, auto&) { return 0; }),
            ZUVO_ERR_INVALID_PARAM);
}

TEST_F(kmp_front_end, offers_unicode_keys_in_the_client_role_whatever_was_negotiated) {
  uint32_t caps = 0;
  EXPECT_EQ(get_negotiated_caps(0, caps), ZUVO_ERR_NOT_READY);
  ASSERT_OK(zuvo_mgmt_kmp_open(0, [](uint32_t, uint32_t, eZUVO_DISCONNECT_CAUSE) {}));
  open(true);
  ASSERT_OK(get_negotiated_caps(0, caps));
  EXPECT_EQ(caps, kmp_cap_unicode_keys | kmp_cap_always);
}

// The host role's host application holds "kmp_mutex" from the bitmap area until the shape is
// handed in; it is let go however that ends.
TEST_F(kmp_front_end, lets_go_of_the_bitmap_area_on_every_way_out) {
  open(true);
  byte_span bitmap;
  EXPECT_EQ(zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(0, 0x20001, bitmap), ZUVO_ERR_NO_MEMORY);
  EXPECT_TRUE(mutex_is_free());

  ASSERT_OK(zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(0, 64, bitmap));
  EXPECT_FALSE(mutex_is_free());
  app().state = app_state::initialised;  // the session closed meanwhile
  const sZUVO_KMP_PTR_SHAPE shape{.width = 4, .height = 4, .data = bitmap.first(64)};
  EXPECT_EQ(zuvo_mgmt_kmp_send_pointer_shape(0, &shape, false), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(mutex_is_free());

  open(true);
  ASSERT_OK(zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(0, 64, bitmap));
  EXPECT_OK(zuvo_mgmt_kmp_send_pointer_shape(0, &shape, false));
  EXPECT_TRUE(mutex_is_free());
  EXPECT_TRUE(app().pointer.pending_request);
  // Without the bitmap area taken first, the call takes the lock itself.
  EXPECT_OK(std::async(std::launch::async, [&] {
              return zuvo_mgmt_kmp_send_pointer_shape(0, &shape, true);
            }).get());
  EXPECT_TRUE(mutex_is_free());
  EXPECT_TRUE(app().pointer.force);
}

TEST_F(kmp_front_end, sends_a_shape_once_unless_forced_and_hides_it_on_the_fourth_pass) {
  zuvo_mgmt_kmp_set_teardown_query(count_a_send);
  open(true);
  app().hdc_active = true;
  app().ptr_shape_caching = true;
  app().pointer.cache.set_capacity(4);
  const auto hand_in = [](bool force) {
    byte_span bitmap;
    ASSERT_OK(zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(0, 64, bitmap));
    std::ranges::fill(bitmap.first(64), uint8_t{0xFF});  // 4 by 4, opaque white
    const sZUVO_KMP_PTR_SHAPE shape{
        .hot_x = 1, .hot_y = 1, .width = 4, .height = 4, .data = bitmap.first(64)};
    ASSERT_OK(zuvo_mgmt_kmp_send_pointer_shape(0, &shape, force));
    mgmt_kmp_app_check_sending_ptr_shape(app());
  };

  hand_in(false);
  EXPECT_EQ(sends_tried, 1);
  EXPECT_TRUE(app().pointer.shown);
  EXPECT_EQ(app().pointer.cache.in_use(), 1);
  hand_in(false);
  EXPECT_EQ(sends_tried, 1);
  hand_in(true);  // named by its cache slot this time
  EXPECT_EQ(sends_tried, 2);
  EXPECT_EQ(app().pointer.cache.in_use(), 1);

  ASSERT_OK(zuvo_mgmt_kmp_set_pointer_visibility(0, false));
  for (int pass = 1; pass <= 3; ++pass) mgmt_kmp_app_check_sending_ptr_shape(app());
  EXPECT_EQ(sends_tried, 2);
  EXPECT_TRUE(app().pointer.pending_request);
  mgmt_kmp_app_check_sending_ptr_shape(app());
  EXPECT_EQ(sends_tried, 3);
  EXPECT_FALSE(app().pointer.shown);
  EXPECT_FALSE(app().pointer.pending_request);
}

TEST_F(kmp_front_end, forgets_what_the_last_client_was_shown_at_reset) {
  open(true);
  app().pointer.shown = true;
  app().pointer.last_hash = 0x1234;
  app().pointer.cache.set_capacity(4);
  app().pointer.cache.insert(0x1234, 1);
  app().mouse_mode = kmp_mouse_mode::relative;
  mgmt_kmp_app_reset(app());
  EXPECT_FALSE(app().pointer.shown);
  EXPECT_EQ(app().pointer.last_hash, 0u);
  EXPECT_EQ(app().pointer.cache.in_use(), 0);
  EXPECT_EQ(app().mouse_mode, kmp_mouse_mode::absolute);
  EXPECT_EQ(app().kbd_state.language, 0x0409);
  EXPECT_EQ(app().kbd_state.repeat_delay_ms, 750);
}

}  // namespace
}  // namespace zarko::test
