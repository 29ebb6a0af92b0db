#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "testbed/session/config.h"

namespace zarko {
namespace {

using event = std::pair<uint32_t, uint32_t>;

immortal<sZUVO_RTOS_QUEUE<event>> events{"events", size_t{100}};

void start_with_subscriber() {
  test::start_runtime();
  test::start_env();
  ASSERT_OK(zuvo_mgmt_env_register_event_cback([](uint32_t bits, uint32_t index) {
    zuvo_rtos_queue_put(*events, {bits, index}, ZUVO_RTOS_NO_WAIT);
  }));
}

std::optional<event> next_event() { return zuvo_rtos_queue_get(*events, test::patience.count()); }

event changed(std::string_view key) {
  return {ZUVO_MGMT_ENV_EVENT_CHANGED, mgmt_zuvo_env_get_index_by_name(key)};
}

TEST(env, checks_state_name_and_type) {
  test::start_runtime();
  uint32_t number = 7;
  EXPECT_EQ(zuvo_mgmt_env_get_uint32_by_name("zarko.mtu_size", number), ZUVO_ERR_NOT_READY);
  test::start_env();
  EXPECT_EQ(zuvo_mgmt_env_init(true), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_env_get_uint32_by_name("zarko.mac_addr", number), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_env_set_uint8_by_name("zarko.none", true, 1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(number, 7u);
  EXPECT_TRUE(
      test::log_contains("zuvo_mgmt_env_get_uint32_by_name: zarko.mac_addr is not a UINT32!"));

  EXPECT_EQ(env_uint32("zarko.udp_port"), 50002u);
  test::set_key("zarko.mtu_size", 9000);
  EXPECT_EQ(env_uint32("zarko.mtu_size"), 9000u) << "only sources clamp";
  test::set_key("zarko.ssl_cipher_list", std::string(300, 'x'));
  EXPECT_EQ(env_string("zarko.ssl_cipher_list").size(), 255u);

  for (int i = 0; i < 16; ++i) EXPECT_OK(zuvo_mgmt_env_register_event_cback([](auto, auto) {}));
  EXPECT_EQ(zuvo_mgmt_env_register_event_cback([](auto, auto) {}), ZUVO_ERR_NO_ROOM);
}

TEST(env, host_role_has_its_own_defaults_and_sources) {
  test::write_settings("zarko.mtu_size = 1000", test::role::host);
  test::write_settings("zarko.mtu_size = 1100", test::role::client);
  test::start_runtime(test::role::host);
  test::start_env();
  EXPECT_EQ(env_uint32("zarko.udp_port"), 4172u);
  EXPECT_EQ(env_uint32("zarko.mtu_size"), 1000u);
  EXPECT_OK(zuvo_mgmt_env_dump());
  EXPECT_TRUE(test::log_contains("zarko.mac_addr = 00-0F-01-00-01-00"));
  EXPECT_TRUE(test::log_contains("zarko.language = ENGLISH"));
}

TEST(env, force_makes_the_next_store_a_change) {
  constexpr std::string_view key = "zarko.audio_bandwidth_limit";
  start_with_subscriber();
  ASSERT_OK(zuvo_rtos_open());
  zuvo_mgmt_env_set_uint32_by_name(key, true, 500);   // the default: no change
  zuvo_mgmt_env_set_uint32_by_name(key, false, 500);  // announced, because of that force
  zuvo_mgmt_env_set_uint32_by_name(key, false, 500);
  test::set_key("zarko.mtu_size", 600);  // not a key that notifies
  test::set_key("zarko.maximum_frame_rate", 60);
  EXPECT_EQ(next_event(), changed(key));
  EXPECT_EQ(next_event(), changed("zarko.maximum_frame_rate"));
}

TEST(env, reset_restores_the_defaults_and_drops_waiting_notices) {
  start_with_subscriber();
  ASSERT_OK(zuvo_mgmt_env_reset());
  test::set_key("zarko.maximum_frame_rate", 60);
  ASSERT_OK(zuvo_rtos_open());
  EXPECT_EQ(next_event(), event(ZUVO_MGMT_ENV_EVENT_RESET, 0));
  EXPECT_EQ(env_uint8("zarko.maximum_frame_rate"), 30);
  test::set_key("zarko.event_filter_mode", 3);
  EXPECT_EQ(next_event(), changed("zarko.event_filter_mode"));
}

TEST(env, an_edited_file_reaches_the_subscribers) {
  start_with_subscriber();
  ASSERT_OK(zuvo_rtos_open());
  test::write_settings("zarko.maximum_frame_rate = 500");
  EXPECT_EQ(next_event(), changed("zarko.maximum_frame_rate"));
  EXPECT_EQ(env_uint8("zarko.maximum_frame_rate"), 120);
}

}  // namespace
}  // namespace zarko
