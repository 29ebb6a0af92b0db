// The plug-in loader, at the client: what the registry lists is loaded, what fails is skipped and
// forgotten.
#include "testbed/session/config.h"
#include "tests/vchan/echo_session.h"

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

}  // namespace
}  // namespace zarko::test
