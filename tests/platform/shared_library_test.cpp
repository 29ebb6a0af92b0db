// Loading libraries: one named by a path is loaded from the very file that passed the trust rule,
// one after another, each as itself; a bare name is the system loader's to find.
#include "platform/shared_library.h"

#include <filesystem>

#include "testbed/session/support.h"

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

TEST(shared_library, what_cannot_be_loaded_says_why_in_the_name_of_its_file) {
  const fs::path missing = test::root() / "missing.so";
  const fs::path not_a_library = test::root() / "text.so";
  test::write_file(not_a_library, "not a library");
  const fs::path folder = test::root();
  const struct {
    fs::path file;
    std::string error;
  } cases[] = {
      {missing, missing.string() + ": No such file or directory"},
      {not_a_library, not_a_library.string() + ": file too short"},
      {folder, "refused " + folder.string() + ": it is not a plain file"},
  };
  for (const auto& tried : cases) {
    const platform::shared_library library{tried.file};
    EXPECT_FALSE(library);
    EXPECT_EQ(library.error(), tried.error);
  }
}

// The system's own search path, and what lies along it, are the system's to guard.
TEST(shared_library, a_bare_name_is_found_along_the_systems_search_path) {
  const platform::shared_library library{"libm.so.6"};
  ASSERT_TRUE(library) << library.error();
  EXPECT_NE(library.find<double(double)>("cos"), nullptr);
}

}  // namespace
}  // namespace zarko
