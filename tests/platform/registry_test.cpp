#include "platform/registry.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/folders.h"
#include "testbed/session/config.h"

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

// Read once after each change, however soon after the last one and in whatever way it was made.
TEST(registry, every_read_sees_the_file_as_it_is_now) {
  test::write_registry("[A]\nx = 1\n[A\\B]\n");
  EXPECT_EQ(registry::read_u32("A", "x"), 1u);
  EXPECT_EQ(registry::subkeys("A"), std::vector<std::string>{"B"});

  test::write_registry("[a]\nX = 2\n[a\\c]\n");  // replaced, the same size
  EXPECT_EQ(registry::read_u32("A", "x"), 2u);
  EXPECT_EQ(registry::subkeys("A"), std::vector<std::string>{"c"});

  // Edited in place, the size kept, and soon enough that the file's time may not move.
  for (const uint32_t x : {3u, 4u, 5u}) {
    std::fstream{registry::file_path(), std::ios::in | std::ios::out} << "[a]\nX = " << x;
    EXPECT_EQ(registry::read_u32("A", "x"), x);
  }

  std::filesystem::remove(registry::file_path());
  EXPECT_FALSE(registry::key_exists("A"));
  EXPECT_FALSE(registry::read_u32("A", "x"));
}

// As a copy that keeps its source's time leaves it: the same size and file, and a time long past.
TEST(registry, an_edit_that_sets_the_files_time_back_is_seen) {
  namespace fs = std::filesystem;
  const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours{1};
  test::write_registry("[A]\nx = 1");
  fs::last_write_time(registry::file_path(), long_ago);
  EXPECT_EQ(registry::read_u32("A", "x"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds{2500});  // until the file has settled
  EXPECT_EQ(registry::read_u32("A", "x"), 1u);

  std::fstream{registry::file_path(), std::ios::in | std::ios::out} << "[A]\nx = 2";
  fs::last_write_time(registry::file_path(), long_ago);
  EXPECT_EQ(registry::read_u32("A", "x"), 2u);
}

// Threads that ask while the file changes each see one whole version of it.
TEST(registry, threads_share_what_was_parsed) {
  constexpr uint32_t versions = 20;
  test::write_registry("[A]\nx = 0\ny = 0");
  std::atomic<bool> done = false;
  constexpr int reader_count = 4;
  std::vector<std::thread> readers;
  readers.reserve(reader_count);
  for (int i = 0; i < reader_count; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const auto values = registry::values("A");
        ASSERT_TRUE(values);
        ASSERT_EQ(values->size(), 2u);
        EXPECT_EQ((*values)[0].data, (*values)[1].data);
      }
    });
  }
  for (uint32_t version = 1; version <= versions; ++version) {
    const std::string number = std::to_string(version);
    test::write_registry(std::string{"[A]\nx = "}.append(number).append("\ny = ").append(number));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(registry::read_u32("A", "y"), versions);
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
