// Loading libraries: one named by a path is loaded from the very file that passed the trust rule,
// one after another, each as itself; a bare name is the system loader's to find.
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "testbed/session/support.h"
#include "tests/support/fifo.h"

namespace zarko {
namespace {

// Run once, by the next load, just before the system's loader is called: what another user could
// do to the file system between the check of a library and its load.
std::function<void()> before_next_load;

}  // namespace
}  // namespace zarko

// Stands in for the system's dlopen in this program, and hands every call on to it.
extern "C" void* dlopen(const char* file, int mode) noexcept {
  using loader = void*(const char*, int);
  static loader* const system_dlopen = reinterpret_cast<loader*>(dlsym(RTLD_NEXT, "dlopen"));
  if (const auto hook = std::exchange(zarko::before_next_load, nullptr)) hook();
  return system_dlopen(file, mode);
}

namespace zarko {
namespace {

namespace fs = std::filesystem;

using entry_point = int32_t(const void*, const char*, void**);
constexpr const char* client_init = "zarko_vchan_plugin_client_init";

// The loader knows a library again by the name it was loaded under, and each of these is loaded
// through the name of a descriptor, whose number comes free again once it is closed.
TEST(shared_library, libraries_loaded_one_after_another_are_each_themselves) {
  const platform::shared_library first{test::build_path("lib/zarko_vchan_echo.so")};
  ASSERT_TRUE(first) << first.error();
  const platform::shared_library second{test::build_path("lib/zarko_vchan_failing.so")};
  ASSERT_TRUE(second) << second.error();
  ASSERT_NE(first.find<entry_point>(client_init), nullptr);
  EXPECT_NE(second.find<entry_point>(client_init), first.find<entry_point>(client_init));
  // Only the echo serves the host role too.
  constexpr const char* server_init = "zarko_vchan_plugin_server_init";
  EXPECT_NE(first.find<entry_point>(server_init), nullptr);
  EXPECT_EQ(second.find<entry_point>(server_init), nullptr);
}

// The library is checked as it was opened and loaded from that opening: one that all may write, put
// in the checked one's place between the check and the load, is not what runs. The plant leaves a
// mark as soon as it is loaded, and lacks the host role's entry point that the checked one has.
TEST(shared_library, a_library_put_in_place_of_the_checked_one_after_the_check_is_not_loaded) {
  const fs::path library = test::root() / "checked.so";
  const fs::path plant = test::root() / "plant.so";
  fs::copy_file(test::build_path("lib/zarko_vchan_echo.so"), library);
  fs::copy_file(test::build_path("lib/zarko_vchan_marking.so"), plant);
  fs::permissions(library, fs::perms{0755});
  fs::permissions(plant, fs::perms{0777});
  unsetenv("ZARKO_MARKING_PLUGIN");
  bool swapped = false;
  before_next_load = [&] {
    fs::rename(plant, library);
    swapped = true;
  };

  const platform::shared_library loaded{library.string()};
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(getenv("ZARKO_MARKING_PLUGIN"), nullptr);
  EXPECT_NE(loaded.find<entry_point>("zarko_vchan_plugin_server_init"), nullptr);

  // Loaded by its path now, the plant is refused for what it is.
  const platform::shared_library again{library.string()};
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error(),
            "refused " + library.string() +
                ": its permissions 0777 are too open; only its owner may write to it");
  EXPECT_EQ(getenv("ZARKO_MARKING_PLUGIN"), nullptr);
}

// A FIFO in a library's place is refused at once, for nobody need ever open its other end.
TEST(shared_library, what_cannot_be_loaded_says_why_in_the_name_of_its_file) {
  const fs::path missing = test::root() / "missing.so";
  const fs::path not_a_library = test::root() / "text.so";
  test::write_file(not_a_library, "not a library");
  const fs::path& folder = test::root();
  const fs::path fifo = test::root() / "fifo.so";
  test::make_fifo(fifo);
  const struct {
    fs::path file;
    std::string error;
  } cases[] = {
      {missing, missing.string() + ": No such file or directory"},
      {not_a_library, not_a_library.string() + ": file too short"},
      {folder, "refused " + folder.string() + ": it is not a plain file"},
      {fifo, "refused " + fifo.string() + ": it is not a plain file"},
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(tried.file);
    std::optional<platform::shared_library> library;
    ASSERT_TRUE(test::returns_with_nobody_at_the_other_end(tried.file,
                                                           [&] { library.emplace(tried.file); }));
    EXPECT_FALSE(*library);
    EXPECT_EQ(library->find<entry_point>(client_init), nullptr);
    EXPECT_EQ(library->error(), tried.error);
  }
}

// A name with a slash in it is a path, relative to the working folder or not, and is checked as
// one; only a bare name is left to the system's loader.
TEST(shared_library, a_relative_path_is_checked_as_any_path_is) {
  const fs::path working = test::root() / "working";
  fs::create_directories(working / "sub");
  const fs::path previous = fs::current_path();
  fs::current_path(working);
  for (const std::string relative : {"./marking.so", "sub/marking.so"}) {
    SCOPED_TRACE(relative);
    fs::copy_file(test::build_path("lib/zarko_vchan_marking.so"), relative);
    fs::permissions(relative, fs::perms{0777});
    unsetenv("ZARKO_MARKING_PLUGIN");
    const platform::shared_library refused{relative};
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused " + relative +
                                   ": its permissions 0777 are too open; only its owner may write "
                                   "to it");
    EXPECT_EQ(getenv("ZARKO_MARKING_PLUGIN"), nullptr);

    fs::permissions(relative, fs::perms{0755});
    const platform::shared_library loaded{relative};
    EXPECT_TRUE(loaded) << loaded.error();
    EXPECT_STREQ(getenv("ZARKO_MARKING_PLUGIN"), "loaded ");
  }
  fs::current_path(previous);
}

// Each load by a path takes a descriptor number that no load took before: with the numbers below a
// lowered limit spent, a load says so; with the limit raised again, the same load succeeds.
TEST(shared_library, a_load_with_no_descriptor_number_left_says_so) {
  const std::string library = test::build_path("lib/zarko_vchan_echo.so");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  constexpr rlim_t numbers_left = 8;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + numbers_left;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<platform::shared_library> loads;
  std::string error;
  for (rlim_t i = 0; i <= numbers_left && error.empty(); ++i) {
    platform::shared_library& load = loads.emplace_back(library);
    if (!load) error = load.error();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, library +
                       ": no descriptor number is left to load it through; each load by a path "
                       "takes one that no earlier load has taken");

  const platform::shared_library again{library};
  EXPECT_TRUE(again) << again.error();
}

// The system's own search path, and what lies along it, are the system's to guard.
TEST(shared_library, a_bare_name_is_found_along_the_systems_search_path) {
  const platform::shared_library library{"libm.so.6"};
  ASSERT_TRUE(library) << library.error();
  EXPECT_NE(library.find<double(double)>("cos"), nullptr);
}

}  // namespace
}  // namespace zarko
