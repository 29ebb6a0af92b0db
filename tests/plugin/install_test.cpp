// What `cmake --install` gives: a C host builds through pkg-config alone against the installed
// headers, loads the installed library by the path that zarko.pc names, and runs a session. The
// host is docs/host.c, which the README quotes.
#include <dlfcn.h>

#include <algorithm>
#include <sstream>

#include "testbed/picture/picture.h"
#include "testbed/session/process.h"
#include "tests/support/host_output.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;
using testing::Not;

struct installed_tree {
  std::string search;  // PKG_CONFIG_PATH=...
  std::filesystem::path library;
  std::filesystem::path prefix;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

installed_tree install() {
  const std::filesystem::path prefix = root() / "prefix";
  const run_result installed = run({ZARKO_CMAKE, "--install", build_path(""), "--prefix", prefix});
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  installed_tree tree{"PKG_CONFIG_PATH=" + (prefix / "lib/pkgconfig").string(), {}, prefix};
  const run_result library = run({ZARKO_PKG_CONFIG, "--variable=library", "zarko"}, {tree.search});
  EXPECT_EQ(library.exit_code, 0) << library.output;
  tree.library = first_line(library.output);
  return tree;
}

// Built as a host application's build would: the library is not linked, even with every library
// on the command line kept.
run_result build_host(const installed_tree& tree, const std::filesystem::path& source,
                      const std::filesystem::path& program) {
  const std::string command =
      "\"$0\" -std=c11 -Wall -Werror $1 \"$2\" -o \"$3\" -Wl,--no-as-needed "
      "$(\"$4\" --cflags --libs zarko) "
      "-DZARKO_LIBRARY=\"\\\"$(\"$4\" --variable=library zarko)\\\"\" 2>&1";
  return run(
      {"sh", "-c", command, ZARKO_C_COMPILER, ZARKO_HOST_FLAGS, source, program, ZARKO_PKG_CONFIG},
      {tree.search});
}

// GCC 12's leak checker needs this for a library that is loaded later; other builds ignore it.
const std::string sanitizer_options = "ASAN_OPTIONS=intercept_tls_get_addr=0";

// Names the file that its entry points come from.
constexpr const char* entry_point_lister = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <zarko/rmq_plugin.h>

int main(void) {
  void* library = dlopen(ZARKO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return printf("%s\n", dlerror()), 1;
  const char* const names[] = {"NebrixRMQPlugin_Init", "NebrixRMQPlugin_Init_Customized",
                               "NebrixRMQPlugin_GetVersion", "NebrixRMQPlugin_Construct",
                               "NebrixRMQPlugin_Exit"};
  for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
    if (!dlsym(library, names[i])) return printf("missing %s\n", names[i]), 1;
  uint32_t (*get_version)(void) = (uint32_t(*)(void))dlsym(library, "NebrixRMQPlugin_GetVersion");
  Dl_info info;
  if (!dladdr((void*)get_version, &info)) return 1;
  printf("version %u from %s\n", get_version(), info.dli_fname);
  return get_version() == ZUVO_RMQ_VERSION ? 0 : 1;
}
)";

TEST(install, gives_a_c_host_what_it_needs_to_load_the_library) {
  const installed_tree tree = install();
  const run_result version = run({ZARKO_PKG_CONFIG, "--modversion", "zarko"}, {tree.search});
  EXPECT_EQ(version.output, ZARKO_VERSION "\n");
  const run_result libs = run({ZARKO_PKG_CONFIG, "--libs", "zarko"}, {tree.search});
  EXPECT_THAT(libs.output, Not(HasSubstr("zarko_client")));
  ASSERT_TRUE(std::filesystem::is_regular_file(tree.library)) << tree.library;

  write_file(root() / "lister.c", entry_point_lister);
  const run_result built = build_host(tree, root() / "lister.c", root() / "lister");
  ASSERT_EQ(built.exit_code, 0) << built.output;
  const run_result ran = run({root() / "lister"}, {sanitizer_options});
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(ran.output, "version 1 from " + tree.library.string() + "\n");
}

// Where the registry example of docs/configuration.md looks for it under the prefix /usr.
TEST(install, gives_the_echo_plugin_of_the_configuration_example) {
  const installed_tree tree = install();
  const std::filesystem::path echo = tree.prefix / "lib/zarko/zarko_vchan_echo.so";
  void* const plugin = dlopen(echo.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  EXPECT_NE(dlsym(plugin, "zarko_vchan_plugin_client_init"), nullptr);
  EXPECT_NE(dlsym(plugin, "zarko_vchan_plugin_server_init"), nullptr);
  dlclose(plugin);
  EXPECT_THAT(read_file(source_path("docs/configuration.md")),
              HasSubstr("dll = \"/usr/lib/zarko/zarko_vchan_echo.so\""));
}

// A file's lines without their indentation; of the README, only those of its C snippets, and not
// the lines that stand for what is left out.
std::vector<std::string> lines_of(const std::filesystem::path& path, bool only_c_snippets) {
  std::istringstream file{read_file(path)};
  std::vector<std::string> lines;
  bool in_c = !only_c_snippets;
  for (std::string line; std::getline(file, line);) {
    if (only_c_snippets && line.starts_with("```")) {
      in_c = line == "```c";
      continue;
    }
    line.erase(0, line.find_first_not_of(' '));
    if (in_c && !line.empty() && line != "/* ... */") lines.push_back(line);
  }
  return lines;
}

testbed::picture read_ppm(const std::filesystem::path& path) {
  std::istringstream file{read_file(path)};
  std::string magic;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t most = 0;
  file >> magic >> width >> height >> most;
  file.get();
  testbed::picture image = testbed::picture::filled(width, height);
  for (uint32_t& pixel : image.pixels) {
    uint8_t rgb[3] = {};
    file.read(reinterpret_cast<char*>(rgb), sizeof rgb);
    pixel = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
  }
  EXPECT_TRUE(magic == "P6" && most == 255 && file) << path;
  return image;
}

// Bands of colour, of another mix for each seed.
testbed::picture bands(uint32_t width, uint32_t height, uint32_t seed) {
  testbed::picture image = testbed::picture::filled(width, height);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      image.at(x, y) = (x * 0x020100 * seed + y * 0x000403 + seed * 0x300000) & 0xFFFFFF;
    }
  }
  return image;
}

// docs/host.c, built against the installed tree, in a session with the test server, which is given
// `options` and shows the pictures; with a sanitizer in this build, the host has it too, and a
// report fails the host. Gives the picture that the host saved.
testbed::picture run_the_c_host(const std::vector<std::string>& options,
                                const std::vector<testbed::picture>& shown) {
  const installed_tree tree = install();
  const run_result built = build_host(tree, source_path("docs/host.c"), root() / "host");
  EXPECT_EQ(built.exit_code, 0) << built.output;

  const std::string port = std::to_string(free_port());
  std::vector<std::string> command{build_path("bin/zarko-test-server"), "--set",
                                   "zarko.tcpport=" + port, "--set", "zarko.udpport=" + port};
  command.insert(command.end(), options.begin(), options.end());
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::filesystem::path file = root() / ("shown-" + std::to_string(i) + ".png");
    EXPECT_TRUE(testbed::write_png(file, shown[i]));
    command.insert(command.end(), {i == 0 ? "--picture" : "--then", file});
  }
  process server{command, {"ZARKO_ROOT=" + (root() / "server").string()}};
  const std::optional<std::string> target = server.hear();
  EXPECT_TRUE(target);

  process host{{root() / "host", root() / "picture.ppm"},
               {"ZARKO_ROOT=" + (root() / "host-root").string(), sanitizer_options}};
  host.say(target.value_or(""));
  const testbed::picture& last = shown.back();
  EXPECT_THAT(
      host_lines_beside_the_notice(host),
      testing::ElementsAre("connected: SUCCESS", "not connected: SERVER_DISCONNECTED_ADMIN_LOGOUT",
                           testing::EndsWith(" updates of " + std::to_string(last.width) + " by " +
                                             std::to_string(last.height) + " pixels")));
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(server.hear(), "connected");
  EXPECT_EQ(server.wait(), 0);
  return read_ppm(root() / "picture.ppm");
}

TEST(install, the_readme_quotes_the_c_host) {
  const std::filesystem::path source = source_path("docs/host.c");
  const std::vector<std::string> host_lines = lines_of(source, false);
  const std::vector<std::string> readme_lines = lines_of(source_path("README.md"), true);
  ASSERT_GT(readme_lines.size(), 10u);
  auto from = host_lines.begin();
  for (const std::string& line : readme_lines) {
    from = std::find(from, host_lines.end(), line);
    ASSERT_NE(from, host_lines.end())
        << "the README's snippet has a line that docs/host.c lacks, or has out of order: " << line;
  }
}

// The host types its key as it is told that the session is active. The server ends the session
// once it has heard a key and the client shows every pixel, the key's mark among them: a block in
// the corner, in the colour in which the test server marks the first key.
TEST(install, the_key_that_the_c_host_types_reaches_the_server) {
  const testbed::picture shown = bands(100, 60, 1);
  testbed::picture marked = shown;
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 6; ++x) marked.at(x, y) = 0xFFD000;
  }
  const testbed::picture saved = run_the_c_host({"--until", "typed"}, {shown});
  EXPECT_EQ(testbed::first_difference(saved, marked), std::nullopt);
}

// A new layout mid-session, once the key has left its mark on the first picture: the host frees
// its first buffer as it gives the second.
TEST(install, the_c_host_draws_on_through_a_change_of_layout) {
  const std::vector<testbed::picture> shown{bands(100, 60, 1), bands(72, 90, 2)};
  const testbed::picture saved = run_the_c_host({"--until", "typed"}, shown);
  EXPECT_EQ(testbed::first_difference(saved, shown.back()), std::nullopt);
}

}  // namespace
}  // namespace zarko::test
