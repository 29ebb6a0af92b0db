/*
 * Checks the registry lookups, the choice of log folder, the opening of log files and their
 * clean-up, all against real files below the test root. Tests write a registry text first and then
 * call the functions that read it, so a later write_registry changes what the next call sees.
 */
#include "runtime/util/product_key.h"
#include "testbed/session/config.h"

namespace zarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string product_key = "[SOFTWARE\\Zentrivo\\Zarko]\n";

std::string log_folder() { return zuvo_util_get_log_folder((test::root() / "a/b").string()); }

TEST(paths, the_client_key_hides_the_product_key) {
  test::write_registry(product_key + "ForceTunnel = 0\nAutoPlayback = 1\n" +
                       "[SOFTWARE\\Zentrivo\\Client\\Zarko]\nForceTunnel = 1\nText = \"1\"");
  EXPECT_EQ(zuvo_util_get_registry_dword("ForceTunnel", 7), 0u);
  zuvo_util_set_client_mode(true);
  EXPECT_EQ(zuvo_util_get_registry_dword("ForceTunnel", 7), 1u);
  // The client key replaces the product key as a whole: a value that only the product key holds
  // gives the default 7. So does a quoted value, which is text and not a number.
  EXPECT_EQ(zuvo_util_get_registry_dword("AutoPlayback", 7), 7u);
  EXPECT_EQ(zuvo_util_get_registry_dword("Text", 7), 7u);
}

TEST(paths, the_report_names_the_product_folders) {
  write_folder_report();
  EXPECT_THAT(test::read_file(test::root() / "tmp/zarko_client_paths.txt"),
              testing::HasSubstr("FOLDER_LOCAL_APP_DATA is '" + test::root().string() +
                                 "/data/Zentrivo/'\n"));
}

TEST(paths, the_log_folder_is_the_first_that_can_be_made) {
  // Nothing can be created below /dev/null, which is not a folder, so the choice falls to the
  // caller's folder, and to tmp when that is empty.
  test::write_registry(product_key + "LogFolder = /dev/null/logs");
  EXPECT_EQ(log_folder(), test::root() / "a/b/");
  EXPECT_EQ(zuvo_util_get_log_folder(""), test::root() / "tmp/");
  test::write_registry(product_key + "LogFolder = " + (test::root() / "set").string());
  EXPECT_EQ(log_folder(), test::root() / "set/");
}

TEST(paths, log_files_are_numbered_private_and_never_links) {
  const std::string folder = log_folder();
  std::string path;
  platform::append_file file;
  ASSERT_OK(zuvo_util_open_log_file(path, folder, "app", false, file));
  // The first call has taken number 0000, so this one must move on to 0001.
  ASSERT_OK(zuvo_util_open_log_file(path, folder, "app", false, file));
  EXPECT_THAT(path, testing::MatchesRegex(".*/app_20.._.._.._0001[0-9a-f]{4,}\\.txt"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The link leads to an existing ordinary file, so the refusal is for the link itself and not for
  // a missing target.
  fs::create_symlink(path, folder + "app.txt");
  EXPECT_EQ(zuvo_util_open_log_file(path, folder, "app", true, file), ZUVO_ERR_FAILURE);

  test::write_registry(product_key + "LogFilename = _x");
  test::write_file(folder + "app_x.txt", "old");
  ASSERT_OK(zuvo_util_open_log_file(path, folder, "app", false, file));
  file.write("new");
  // A name set in the registry replaces the numbered one, and the old content is gone rather than
  // added to.
  EXPECT_EQ(test::read_file(folder + "app_x.txt"), "new");
}

TEST(paths, clean_up_takes_only_our_own_closed_logs) {
  const std::string folder = log_folder();
  const auto make = [&](const std::string& name, int days_old, uintmax_t megabytes) {
    test::write_file(folder + name, "");
    fs::resize_file(folder + name, megabytes << 20);
    // The time is set last because resizing a file changes it.
    fs::last_write_time(folder + name, fs::file_time_type::clock::now() - days_old * 24h);
  };
  make("app_2020_01_01_0000aaaa.txt", 8, 1);
  make("app_2020_01_01_0000bbbb.txt", 0, 3);
  make("app_2020_01_01_0000cccc.txt", 6, 2);
  make("app_settings.txt", 8, 3);
  make("app.txt", 8, 3);
  // Stays open to the end of the test; that alone keeps app.txt, which is over both limits.
  const auto in_use = platform::append_file::open(folder + "app.txt");
  const std::string pattern = zuvo_util_make_log_wildcard(folder, "app");

  EXPECT_EQ(zuvo_util_clean_files("app*.txt", 7, 2), ZUVO_ERR_INVALID_PARAM);
  // An age limit of 0 means no limit: the file of 8 days survives, as do all five.
  EXPECT_OK(zuvo_util_clean_files(pattern, 0, 4096));
  EXPECT_EQ(platform::list_folder(folder).size(), 5u);
  // With 7 days and 2 megabytes, aaaa goes for its age of 8 days and bbbb for its 3 megabytes.
  // cccc, at 6 days and exactly 2 megabytes, stays, and app_settings.txt stays because its name is
  // not that of a numbered log.
  EXPECT_OK(zuvo_util_clean_files(pattern, 7, 2));
  EXPECT_THAT(platform::list_folder(folder),
              testing::ElementsAre("app.txt", "app_2020_01_01_0000cccc.txt", "app_settings.txt"));
  EXPECT_TRUE(zuvo_util_file_exists(folder + "*cccc.txt"));
}

}  // namespace
}  // namespace zarko
