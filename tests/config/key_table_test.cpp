#include "config/key_table.h"

#include <cstdlib>

#include "testbed/session/support.h"

namespace zarko {
namespace {

std::string type_name(eZUVO_MGMT_ENV_TYPE type) {
  constexpr std::array names{"", "", "u8", "u16", "u32", "text", "enum", "MAC address"};
  return names.at(type);
}

std::string markdown_row(const sZUVO_MGMT_ENV_LOOKUP_ENTRY& key) {
  std::string value = key.default_text;
  if (key.type == ZUVO_MGMT_ENV_TYPE_STRING) value = "`\"" + value + "\"`";
  if (key.host_default_text) value += std::string{"; host role "} + key.host_default_text;
  const std::string range =
      key.clamp ? std::to_string(key.clamp->min) + " to " + std::to_string(key.clamp->max) : "";
  const char* remark = !key.configurable ? "internal" : key.flags & env_flag_notify ? "live" : "";
  return "| `" + std::string{key.name} + "` | " + type_name(key.type) + " | " + value + " | " +
         range + " | " + remark + " |\n";
}

TEST(key_table, finds_each_key_by_its_exact_name) {
  ASSERT_EQ(mgmt_zuvo_env_get_num_entries(), 145u);
  for (uint32_t index = 1; index <= 145; ++index) {
    EXPECT_EQ(mgmt_zuvo_env_get_index_by_name(env_key_at(index).name), index);
  }
  EXPECT_EQ(mgmt_zuvo_env_get_index_by_name("zarko.tcp_port"), 7u);
  EXPECT_EQ(mgmt_zuvo_env_get_index_by_name("zarko.tcpport"), 117u);
  EXPECT_EQ(mgmt_zuvo_env_get_index_by_name("zarko.MTU_size"), env_index_not_found);
  EXPECT_EQ(mgmt_zuvo_env_get_type_by_name("zarko.mtu"), ZUVO_MGMT_ENV_TYPE_UNDEFINED);
}

TEST(key_table, is_what_the_documentation_shows) {
  constexpr std::string_view heading = "| key | type | default | range | |\n";
  const auto path = test::source_path("docs/configuration.md");
  const std::string page = test::read_file(path);
  ASSERT_THAT(page, testing::HasSubstr(heading));

  std::string fresh = page.substr(0, page.find(heading) + heading.size());
  fresh += "| --- | --- | --- | --- | --- |\n";
  for (uint32_t index = 1; index <= mgmt_zuvo_env_get_num_entries(); ++index) {
    fresh += markdown_row(env_key_at(index));
  }
  if (std::getenv("ZARKO_UPDATE_DOCS")) test::write_file(path, fresh);
  EXPECT_TRUE(test::read_file(path) == fresh) << "stale: run this test with ZARKO_UPDATE_DOCS=1";
}

}  // namespace
}  // namespace zarko
