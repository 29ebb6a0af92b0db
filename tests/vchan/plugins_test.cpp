// The plug-in loader, at the client: what the registry lists is loaded, what fails is skipped and
// forgotten.
#include <cstdlib>
#include <filesystem>

#include "testbed/session/config.h"
#include "tests/vchan/echo_session.h"
#include "vchan/plugins.h"

namespace zarko::test {
namespace {

std::string plugin_key(const std::string& name) {
  return "[Software\\Zentrivo\\Client\\VChan\\Plugins\\" + name + "]\n";
}

TEST(plugins, the_listed_ones_load_and_a_failed_init_leaves_nothing_behind) {
  write_registry(plugin_key("failing") + "dll = \"" +
                 build_path("lib/zarko_vchan_failing.so").string() + "\"\n" + plugin_key("echo") +
                 "dll = \"" + build_path("lib/zarko_vchan_echo.so").string() + "\"\n" +
                 plugin_key("missing") + "dll = \"/nonexistent/plugin.so\"\n" +
                 plugin_key("numbered") + "dll = 5\n" + plugin_key("empty") + "other = 1\n");
  session running{vchan_session::echo_setup()};  // the echo at both ends
  EXPECT_TRUE(log_contains("DLL init failed ("));
  EXPECT_TRUE(log_contains("Failed to load /nonexistent/plugin.so"));
  EXPECT_TRUE(log_contains(
      R"(3) RegQueryValueEx(Software\Zentrivo\Client\VChan\Plugins\numbered,dll) is of type 4, expected REG_SZ)"));
  EXPECT_TRUE(log_contains(
      R"(4) RegQueryValueEx(Software\Zentrivo\Client\VChan\Plugins\empty,dll) failed with error 2)"));
  EXPECT_TRUE(log_contains("  echo: " + build_path("lib/zarko_vchan_echo.so").string()));
  EXPECT_FALSE(log_text().find("  failing: ") != std::string::npos);

  // The echo hears CONNECTED (the failed one's callback would abort) and echoes what the server
  // sends it.
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(vchan_session::ask(running, "probe from_server"), "hello from the server");
  EXPECT_TRUE(running.finish());
}

// A library runs with all the rights of the process that loads it, so it is taken only as a trusted
// file: its owner is this process's user or root, and neither group nor others may write it.
// Refused, none of its code runs, not even what runs when a library is loaded; made safe, it loads.
TEST(plugins, a_library_that_another_user_could_have_written_is_not_loaded_and_the_log_says_why) {
  start_runtime();
  namespace fs = std::filesystem;
  using fs::perms;
  const fs::path original = build_path("lib/zarko_vchan_marking.so");
  const file_fault faults[] = {{"another user's", another_user, perms{0755}},
                               {"writable by all", geteuid(), perms{0777}},
                               {"writable by the group", geteuid(), perms{0775}}};
  sZUVO_VCHAN_APP app;
  fill_plugin_api(app.api);
  // Each case is a copy of its own, so that none is the file of a library that is loaded already.
  int copies = 0;
  const auto load = [&](const fs::path& library, sZUVO_VCHAN_PLUGIN_LIST*& list) {
    write_registry(plugin_key("marking") + "dll = \"" + library.string() + "\"\n");
    unsetenv("ZARKO_MARKING_PLUGIN");
    ASSERT_OK(mgmt_vchan_plugin_loader_init(false, &app.api, "", app, list));
  };
  const auto copy = [&] {
    fs::path library = root() / ("marking" + std::to_string(++copies) + ".so");
    fs::copy_file(original, library);
    return library;
  };
  fs::path refused;
  for (const file_fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const fs::path library = copy();
    if (!give_fault(library, fault)) continue;
    refused = library;
    sZUVO_VCHAN_PLUGIN_LIST* list = nullptr;
    load(library, list);
    ASSERT_TRUE(list->plugins.empty());
    ASSERT_EQ(getenv("ZARKO_MARKING_PLUGIN"), nullptr);
    EXPECT_TRUE(log_contains("  Plugin failed to load because: " + refusal_of(library, fault)));
    EXPECT_OK(mgmt_vchan_plugin_loader_exit(list, app));
  }
  if (refused.empty()) GTEST_SKIP() << "this user may not give a file to another";

  // The nearest files that pass, a library of its own or root's at 0755 or 0644: the last one
  // refused, made safe, and a copy.
  make_safe(refused);
  for (const auto& [library, mode] :
       {std::pair{refused, perms{0755}}, std::pair{copy(), perms{0644}}}) {
    SCOPED_TRACE(testing::Message() << std::oct << static_cast<unsigned>(mode));
    fs::permissions(library, mode);
    sZUVO_VCHAN_PLUGIN_LIST* list = nullptr;
    load(library, list);
    ASSERT_EQ(list->plugins.size(), 1u);
    EXPECT_EQ(list->plugins.front().dll, library.string());
    ASSERT_NE(getenv("ZARKO_MARKING_PLUGIN"), nullptr);
    EXPECT_STREQ(getenv("ZARKO_MARKING_PLUGIN"), "loaded init ");
    EXPECT_OK(mgmt_vchan_plugin_loader_exit(list, app));
  }
}

// The registry's value holds a path of at most 259 characters. A longer one is a failed read, not a
// path to cut: cut, each of these would name a real plug-in. The longest that fits loads.
TEST(plugins,
     a_name_or_path_too_long_for_the_registry_loads_nothing_and_the_longest_that_fits_loads) {
  start_runtime();
  namespace fs = std::filesystem;
  constexpr size_t longest = 259;
  const std::string file_name = "/marking.so";
  const size_t folder_length = longest - root().string().size() - 1 - file_name.size();
  ASSERT_LT(folder_length, 256u) << "the test's root is too long for the case";
  const fs::path folder = root() / std::string(folder_length, 'f');
  fs::create_directory(folder);
  const std::string library = folder.string() + file_name;
  ASSERT_EQ(library.size(), longest);
  fs::copy_file(build_path("lib/zarko_vchan_marking.so"), library);
  fs::permissions(library, fs::perms{0755});
  sZUVO_VCHAN_APP app;
  fill_plugin_api(app.api);
  const auto load = [&](const std::string& name, const std::string& dll) {
    write_registry(plugin_key(name) + "dll = \"" + dll + "\"\n");
    unsetenv("ZARKO_MARKING_PLUGIN");
    sZUVO_VCHAN_PLUGIN_LIST* list = nullptr;
    EXPECT_OK(mgmt_vchan_plugin_loader_init(false, &app.api, "", app, list));
    const size_t loaded = list->plugins.size();
    EXPECT_OK(mgmt_vchan_plugin_loader_exit(list, app));
    return loaded;
  };

  for (const size_t length : {longest + 1, size_t{300}}) {
    SCOPED_TRACE(length);
    const std::string name = "cut" + std::to_string(length);
    EXPECT_EQ(load(name, library + std::string(length - longest, 'x')), 0u);
    EXPECT_EQ(getenv("ZARKO_MARKING_PLUGIN"), nullptr);
    EXPECT_THAT(log_so_far(),
                testing::HasSubstr(R"(0) RegQueryValueEx(Software\Zentrivo\Client\VChan\Plugins\)" +
                                   name + ",dll) failed with error 234"));
  }
  EXPECT_EQ(load("longest", library), 1u);
  EXPECT_STREQ(getenv("ZARKO_MARKING_PLUGIN"), "loaded init ");
  EXPECT_TRUE(log_contains("Loading " + library + " plugin ..."));

  // So with a subkey's name, of at most 63 characters: cut, the longer one would name the other.
  const std::string name(63, 'n');
  write_registry(plugin_key(name) + "dll = \"" + library + "\"\n" + plugin_key(name + "x") +
                 "dll = \"/nonexistent/plugin.so\"\n");
  sZUVO_VCHAN_PLUGIN_LIST* list = nullptr;
  ASSERT_OK(mgmt_vchan_plugin_loader_init(false, &app.api, "", app, list));
  ASSERT_EQ(list->plugins.size(), 1u);
  EXPECT_EQ(list->plugins.front().name, name);
  EXPECT_THAT(
      log_so_far(),
      testing::HasSubstr(
          R"(1) RegEnumKey(Software\Zentrivo\Client\VChan\Plugins) failed with error 234)"));
  EXPECT_OK(mgmt_vchan_plugin_loader_exit(list, app));
}

}  // namespace
}  // namespace zarko::test
