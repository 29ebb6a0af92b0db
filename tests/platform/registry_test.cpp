#include "platform/registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/folders.h"
#include "runtime/event_log.h"
#include "testbed/session/config.h"
#include "testbed/session/process.h"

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

// The stamp cannot tell an edit made within one tick of the file system's clock, and a write
// through a mapping whose page is already dirty leaves the file's times as they were: while the
// file's last change is recent, every question reads it again.
TEST(registry, an_edit_that_leaves_the_stamp_as_it_was_is_seen_while_the_file_is_recent) {
  test::write_registry("[A]\nx = 1\n");
  EXPECT_EQ(registry::read_u32("A", "x"), 1u);
  const std::string path = registry::file_path();
  const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  constexpr size_t mapped_size = 10;
  constexpr size_t digit_at = 8;
  auto* const mapped =
      static_cast<char*>(mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
  close(file);
  ASSERT_NE(mapped, MAP_FAILED);
  bool stamp_kept = false;
  for (char digit = '2'; digit <= '9' && !stamp_kept; ++digit) {
    const auto before = platform::stamp_of(path);
    mapped[digit_at] = digit;
    stamp_kept = platform::stamp_of(path) == before;
    EXPECT_EQ(registry::read_u32("A", "x"), static_cast<uint32_t>(digit - '0'));
  }
  munmap(mapped, mapped_size);
  if (!stamp_kept) GTEST_SKIP() << "every write here moved the file's stamp";
}

// A file at the cap is read whole. Past it, the keys before the cap are read, a line cut by the
// cap is not read as another value, and the log says why the rest is missing.
TEST(registry, a_file_past_the_cap_is_read_to_its_last_whole_line_there_and_the_log_says_so) {
  test::start_log();
  const std::string head = "[First]\nx = 1\n";
  const std::string tail = "[Last]\ny = 2\n";
  std::string text = head;
  const std::string filler = "; " + std::string(60, '-') + "\n";
  while (text.size() + filler.size() + tail.size() <= registry::max_file_size) text += filler;
  text += std::string(registry::max_file_size - text.size() - tail.size() - 1, ';') + "\n" + tail;
  ASSERT_EQ(text.size(), registry::max_file_size);
  test::write_registry(text);
  EXPECT_EQ(registry::read_u32("First", "x"), 1u);
  EXPECT_EQ(registry::read_u32("Last", "y"), 2u);
  EXPECT_EQ(test::log_so_far().find(" is longer than "), std::string::npos);

  text.insert(text.size() - 2, "3");  // y = 23, its last digit past the cap
  test::write_registry(text + "[Beyond]\nz = 4\n");
  EXPECT_EQ(registry::read_u32("First", "x"), 1u);
  EXPECT_TRUE(registry::key_exists("Last"));
  EXPECT_FALSE(registry::read_u32("Last", "y"));
  EXPECT_FALSE(registry::key_exists("Beyond"));
  EXPECT_TRUE(test::log_contains("registry: " + registry::file_path() +
                                 " is longer than 4194304 bytes; the keys and values past that "
                                 "are not read"));
}

// The registry decides whom to trust and which plug-ins to load. A file that another user could
// have written is read as none, and the log says why once for each time that it comes to be
// refused, however often it is asked about meanwhile; made safe, it is taken again at once.
TEST(registry, a_file_that_another_user_could_have_written_is_read_as_none_until_it_is_safe) {
  test::start_log();
  test::write_registry("[A]\nx = 1\n");
  const std::string path = registry::file_path();
  registry::key_watch watch{"A"};
  ASSERT_EQ(registry::read_u32("A", "x"), 1u);
  std::vector<std::string> refusals;
  for (const test::file_fault& fault : test::file_faults()) {
    SCOPED_TRACE(fault.what);
    if (!test::give_fault(path, fault)) continue;
    for (int asked = 0; asked < 100; ++asked) ASSERT_FALSE(registry::key_exists("A"));
    EXPECT_TRUE(watch.has_changed());
    watch.rearm();
    refusals.push_back("registry: " + test::refusal_of(path, fault) +
                       "; it is read as if there were none");
    EXPECT_TRUE(test::log_contains(refusals.back()));

    test::make_safe(path);
    EXPECT_EQ(registry::read_u32("A", "x"), 1u);
    EXPECT_TRUE(watch.has_changed());
    watch.rearm();
  }
  ASSERT_FALSE(refusals.empty());
  ZUVO_LOG_INFO(COMMON, "every fault tried");
  ASSERT_TRUE(test::log_contains("every fault tried"));
  const std::string log = test::log_text();
  for (const std::string& refusal : refusals) {
    size_t told = 0;
    for (size_t at = log.find(refusal); at != log.npos; at = log.find(refusal, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << refusal;
  }
}

// A heading of a million components, its path 2 MB, in a fresh process whose address space may
// grow by no more than the budget from where it stands; the sanitizers reserve theirs up front.
constexpr size_t deep_heading_components = 1'000'000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t address_space_budget = 0;
#else
constexpr size_t address_space_budget = 128 << 20;
#endif

std::string deep_path() {
  std::string path = "a";
  path.reserve(2 * deep_heading_components);
  for (size_t component = 1; component < deep_heading_components; ++component) path += "\\a";
  return path;
}

PEER(read_a_deep_heading) {
  const std::string deep = deep_path();
  if (address_space_budget != 0) {
    size_t pages = 0;
    std::ifstream{"/proc/self/statm"} >> pages;
    const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + address_space_budget;
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) return test::say("no limit");
  }
  test::say(std::to_string(registry::read_u32("After", "x").value_or(0)) + " " +
            std::to_string(registry::read_u32(deep, "y").value_or(0)) + " " +
            std::to_string(registry::subkeys(deep.substr(0, deep.size() - 2))
                               .value_or(std::vector<std::string>{})
                               .size()));
}

TEST(registry, a_heading_of_a_million_components_loads_in_memory_that_grows_with_the_file) {
  const std::filesystem::path peer_root = test::root() / "deep";
  test::write_file(peer_root / "etc/Zentrivo/registry.ini",
                   "[" + deep_path() + "]\ny = 5\n[After]\nx = 7\n");
  test::process peer = test::start_peer("read_a_deep_heading", {}, peer_root);
  EXPECT_EQ(peer.hear(), "7 5 1");
  EXPECT_EQ(peer.wait(), 0);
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
