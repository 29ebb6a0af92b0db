// The RTOS layer stays closed here, so each test does the polling itself.
#include <algorithm>
#include <cctype>

#include "config/cfg_mgr.h"
#include "config/settings_syntax.h"
#include "platform/registry.h"
#include "runtime/event_log.h"
#include "testbed/session/config.h"

namespace zarko {
namespace {

const std::string product_defaults = "[SOFTWARE\\Zentrivo\\Client\\Zarko\\zarko_admin_defaults]\n";
const std::string admin_defaults =
    "[SOFTWARE\\Policies\\Zentrivo\\Client\\Zarko\\zarko_admin_defaults]\n";
const std::string product_policies = "[SOFTWARE\\Zentrivo\\Client\\Zarko\\zarko_admin]\n";
const std::string admin_policies = "[SOFTWARE\\Policies\\Zentrivo\\Client\\Zarko\\zarko_admin]\n";

void start() {
  test::start_runtime();
  test::start_env();
}

std::string mtu(int size) { return "zarko.mtu_size = " + std::to_string(size) + "\n"; }

uint32_t polled_mtu() {
  zuvo_mgmt_cfg_mgr_poll();
  return env_uint32("zarko.mtu_size");
}

TEST(settings_syntax, splits_text_into_items) {
  const std::pair<std::string_view, std::vector<settings_item>> cases[] = {
      {"a = 1\r\nb = x\r\n", {{"a", "1"}, {"b", "x"}}},
      {"a = 1 b\t=\n2", {{"a", "1"}, {"b", "2"}}},
      {"\xEF\xBB\xBF# c = 3\na = \"x y\" # z\nb = \"\"", {{"a", "x y"}, {"b", ""}}},
      {"a = \"x#y\"\nb =\"open\nc = 3", {{"a", "x"}, {"b", "open"}, {"c", "3"}}},
      {"a 1\nb=2\nc = 3 4\nd = 5", {{"a", {}}, {"b=2", {}}, {"c", "3"}, {"4", {}}, {"d", "5"}}},
      {"a =\nb = 2\nc =", {{"b", "2"}}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(parse_buffer(text), items) << text;
}

TEST(sources, a_file_is_checked_against_the_table) {
  test::write_settings(mtu(100) + mtu(1300) + R"(
      zarko.priority_level = -1
      zarko.max_link_rate = 5
      zarko.session_timeout = soon
      zarko.frame_rate_vs_quality_factor = 9
      zarko.udp_port = 9
      zarko.cert_store_name = "My store")");
  start();
  EXPECT_EQ(env_uint32("zarko.mtu_size"), 500u);
  EXPECT_EQ(env_uint32("zarko.priority_level"), 4u);
  EXPECT_EQ(env_uint32("zarko.max_link_rate"), 5u);
  EXPECT_EQ(env_uint32("zarko.session_timeout"), 0u);
  EXPECT_EQ(env_uint8("zarko.frame_rate_vs_quality_factor"), 50);
  EXPECT_EQ(env_uint32("zarko.udp_port"), 50002u);
  EXPECT_EQ(env_string("zarko.cert_store_name"), "My store");
  EXPECT_TRUE(test::log_contains("value 100 below legal range clamping to minimum: 500"));
}

TEST(sources, each_overrides_those_before_it_and_falls_back_to_them) {
  const std::string first = product_defaults + mtu(601);
  const std::string second = first + admin_defaults + mtu(602);
  const std::string fourth = second + product_policies + mtu(604);
  test::write_registry(fourth + admin_policies + mtu(605));
  test::write_settings(mtu(603));
  start();
  EXPECT_EQ(polled_mtu(), 605u);
  test::write_settings(mtu(1003));
  EXPECT_EQ(polled_mtu(), 605u);
  test::write_registry(fourth);
  EXPECT_EQ(polled_mtu(), 604u);
  test::write_registry(second + product_policies);
  EXPECT_EQ(polled_mtu(), 1003u);
  test::write_settings("");
  EXPECT_EQ(polled_mtu(), 602u);
  test::write_registry(first);
  EXPECT_EQ(polled_mtu(), 601u);
  test::write_registry("");
  EXPECT_EQ(polled_mtu(), 1200u);
  EXPECT_TRUE(test::log_contains("zarko.mtu_size removed from configs, restoring default value"));
  test::write_registry(admin_policies + mtu(9000));
  EXPECT_EQ(polled_mtu(), 1500u);
}

TEST(sources, a_lost_or_oversized_file_keeps_its_values) {
  test::write_registry(product_defaults + mtu(601));
  test::write_settings(mtu(603));
  start();
  test::write_settings(mtu(700) + std::string(60'000, ' '));
  EXPECT_EQ(polled_mtu(), 603u);
  std::filesystem::remove(test::settings_path());
  EXPECT_EQ(polled_mtu(), 603u);
  test::write_registry(product_defaults + mtu(1001));
  EXPECT_EQ(polled_mtu(), 603u);
}

TEST(sources, only_the_defaults_fall_back_to_the_common_key) {
  test::write_registry("[SOFTWARE\\Zentrivo\\Zarko\\zarko_admin_defaults]\n" + mtu(601) +
                       "[SOFTWARE\\Zentrivo\\Zarko\\zarko_admin]\n" + mtu(604));
  start();
  EXPECT_EQ(polled_mtu(), 601u);
}

TEST(sources, a_bad_registry_value_costs_no_other) {
  test::write_registry(admin_policies + "zarko.cert_store_name = " + std::string(255, 'x') +
                       "\nzarko.session_timeout = \"5\"\nzarko.ssl_protocol = 1\n" + mtu(605));
  start();
  EXPECT_EQ(env_string("zarko.cert_store_name"), "MY");
  EXPECT_EQ(env_uint32("zarko.session_timeout"), 60u);
  EXPECT_EQ(env_string("zarko.ssl_protocol"), "TLS1.0:TLS1.1:TLS1.2");
  EXPECT_EQ(polled_mtu(), 605u);
  EXPECT_TRUE(test::log_contains("has the wrong type"));
}

TEST(sources, the_highest_log_level_key_wins_on_reload) {
  const std::string key = "zarko.zuvo_event_cat_mgmt_kmp.log_level = ";
  const auto logs = [](auto level) { return event_is_logged(ZUVO_EVENT_CAT_MGMT_KMP, level); };
  test::write_registry(admin_policies + key + "9");  // too high, so 3
  start();
  zuvo_event_set_filter_mode(ZUVO_EVENT_LEVEL_ERROR);
  test::write_settings(key + "2");
  zuvo_mgmt_cfg_mgr_poll();
  EXPECT_TRUE(logs(ZUVO_EVENT_LEVEL_DETAIL) && !logs(ZUVO_EVENT_LEVEL_TRACE));
  test::write_registry("");
  zuvo_mgmt_cfg_mgr_poll();
  EXPECT_TRUE(logs(ZUVO_EVENT_LEVEL_INFO) && !logs(ZUVO_EVENT_LEVEL_DETAIL));
}

// The settings and the registry decide whom to trust. A file of them that another user could have
// written is read as none, with a line that says why, and its keys keep the values of the other
// sources or their defaults, as the third-party key here does.
const std::string third_party = "zarko.ssl_cert_accept_third_party_certs";

class refused : public testing::TestWithParam<test::file_fault> {
 protected:
  void SetUp() override {
    test::write_registry(product_defaults + mtu(601) + admin_policies + third_party + " = 1\n");
    test::write_settings(mtu(603));
  }

  static std::string settings_refusal() {
    return "cZUVO_MGMT_CFG_FILE::load_file: " +
           test::refusal_of(test::settings_path(), GetParam()) +
           "; it is read as if there were none";
  }
  static std::string registry_refusal() {
    return "registry: " + test::refusal_of(registry::file_path(), GetParam()) +
           "; it is read as if there were none";
  }
};

TEST_P(refused, a_settings_file_at_start_leaves_its_keys_to_the_registry) {
  if (!test::give_fault(test::settings_path(), GetParam())) GTEST_SKIP() << "no other user here";
  start();
  EXPECT_EQ(env_uint32("zarko.mtu_size"), 601u);
  EXPECT_TRUE(test::log_contains(settings_refusal()));
  test::make_safe(test::settings_path());
  EXPECT_EQ(polled_mtu(), 603u);
}

TEST_P(refused, a_registry_at_start_leaves_its_keys_to_the_settings_or_the_defaults) {
  if (!test::give_fault(registry::file_path(), GetParam())) GTEST_SKIP() << "no other user here";
  start();
  EXPECT_EQ(env_uint32("zarko.mtu_size"), 603u);
  EXPECT_EQ(env_uint8(third_party), 0);
  EXPECT_TRUE(test::log_contains(registry_refusal()));
  test::make_safe(registry::file_path());
  EXPECT_EQ(polled_mtu(), 603u);
  EXPECT_EQ(env_uint8(third_party), 1);
}

// Refused later, a registry gives up its keys as an empty one would. A settings file keeps its last
// values, as when it is deleted, and what was written into it meanwhile is not taken until the file
// is safe again.
TEST_P(refused, a_file_that_comes_to_be_refused_is_read_as_none) {
  start();
  ASSERT_EQ(env_uint8(third_party), 1);
  if (!test::give_fault(registry::file_path(), GetParam())) GTEST_SKIP() << "no other user here";
  EXPECT_EQ(polled_mtu(), 603u);
  EXPECT_EQ(env_uint8(third_party), 0);
  EXPECT_TRUE(test::log_contains(registry_refusal()));
  test::make_safe(registry::file_path());
  EXPECT_EQ(polled_mtu(), 603u);
  EXPECT_EQ(env_uint8(third_party), 1);

  test::write_settings(mtu(700));
  ASSERT_TRUE(test::give_fault(test::settings_path(), GetParam()));
  EXPECT_EQ(polled_mtu(), 603u);
  EXPECT_TRUE(test::log_contains(settings_refusal()));
  test::make_safe(test::settings_path());
  EXPECT_EQ(polled_mtu(), 700u);
}

INSTANTIATE_TEST_SUITE_P(sources, refused, testing::ValuesIn(test::file_faults()),
                         [](const auto& tried) {
                           std::string name = tried.param.what;
                           std::ranges::replace_if(
                               name, [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace zarko
