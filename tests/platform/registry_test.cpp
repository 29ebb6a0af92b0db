#include "platform/registry.h"

#include "platform/folders.h"
#include "tests/support/config.h"

namespace zarko {
namespace {

TEST(registry, reads_typed_values_by_names_without_case) {
  test::write_registry(
      "; comment\r\n[HKEY_LOCAL_MACHINE\\Soft\\A\\One]\r\nNumber = 1\r\nnumber=0xFF\r\n"
      "Text = \"12\"\nPath = /a b\\c\nHuge = 4294967296\nnoise\n"
      "[broken\nStray = 1\n[soft\\a\\Two\\Deep]\n[Soft\\Ab]");
  constexpr std::string_view one = R"(SOFT\a\one)";
  EXPECT_EQ(registry::read_u32(one, "NUMBER"), 255u);
  EXPECT_EQ(registry::read_string(one, "text"), "12");
  EXPECT_EQ(registry::read_string(one, "path"), "/a b\\c");
  for (const char* name : {"Text", "Huge", "Stray"}) EXPECT_FALSE(registry::read_u32(one, name));
  EXPECT_EQ(registry::subkeys(R"(Soft\A)"), (std::vector<std::string>{"One", "Two"}));
  EXPECT_TRUE(registry::key_exists("soft"));
  EXPECT_FALSE(registry::key_exists(R"(Soft\A\On)"));
}

TEST(registry, a_watch_sees_its_own_subtree_only) {
  registry::key_watch watch{"A"};
  test::write_registry("[B]\nx = 1");
  EXPECT_FALSE(watch.has_changed());
  for (const char* text : {"[A]", "[A]\n[A\\Below]\nx = 1", "[A]\n[A\\Below]\nx = 2", ""}) {
    test::write_registry(text);
    EXPECT_TRUE(watch.has_changed() && watch.has_changed()) << text;
    watch.rearm();
    EXPECT_FALSE(watch.has_changed());
  }
}

TEST(folders, follow_the_root_or_else_the_conventions) {
  using enum platform::special_folder;
  const std::string root = test::root();
  EXPECT_EQ(registry::file_path(), root + "/etc/Zentrivo/registry.ini");
  unsetenv("ZARKO_ROOT");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/own").c_str(), 1);
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(platform::product_folder_path(roaming_app_data), root + "/own/Zentrivo/");
  EXPECT_EQ(platform::special_folder_path(local_app_data), root + "/.local/share/");
  EXPECT_EQ(registry::file_path(), "/etc/Zentrivo/registry.ini");
  setenv("ZARKO_ROOT", root.c_str(), 1);
}

}  // namespace
}  // namespace zarko
