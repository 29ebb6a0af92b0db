// What `cmake --install` gives: a C host builds against the installed headers and library through
// pkg-config alone, and finds the installed library's entry points.
#include "tests/support/process.h"

namespace zarko::test {
namespace {

// Links the library, and names the file that its entry points came from.
constexpr const char* host_source = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <zarko/rmq_plugin.h>

int main(void) {
  const char* const names[] = {"NebrixRMQPlugin_Init", "NebrixRMQPlugin_Init_Customized",
                               "NebrixRMQPlugin_GetVersion", "NebrixRMQPlugin_Construct",
                               "NebrixRMQPlugin_Exit"};
  for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
    if (!dlsym(RTLD_DEFAULT, names[i])) return printf("missing %s\n", names[i]), 1;
  Dl_info info;
  if (!dladdr((void*)NebrixRMQPlugin_GetVersion, &info)) return 1;
  printf("version %u from %s\n", NebrixRMQPlugin_GetVersion(), info.dli_fname);
  return NebrixRMQPlugin_GetVersion() == ZUVO_RMQ_VERSION ? 0 : 1;
}
)";

TEST(install, gives_what_a_c_host_builds_against_with_pkg_config) {
  const std::filesystem::path prefix = root() / "prefix";
  const run_result installed = run({ZARKO_CMAKE, "--install", build_path(""), "--prefix", prefix});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;

  const std::string search = "PKG_CONFIG_PATH=" + (prefix / "lib/pkgconfig").string();
  const run_result version = run({ZARKO_PKG_CONFIG, "--modversion", "zarko"}, {search});
  EXPECT_EQ(version.output, ZARKO_VERSION "\n");
  const run_result libdir = run({ZARKO_PKG_CONFIG, "--variable=libdir", "zarko"}, {search});
  ASSERT_EQ(libdir.exit_code, 0) << libdir.output;
  const std::filesystem::path library =
      std::filesystem::canonical(libdir.output.substr(0, libdir.output.find('\n'))) /
      "libzarko_client.so";

  write_file(root() / "host.c", host_source);
  const run_result built = run(
      {"sh", "-c",
       "\"$0\" -std=c11 -Wall -Werror $1 \"$2\" -o \"$3\" $(\"$4\" --cflags --libs zarko) 2>&1",
       ZARKO_C_COMPILER, ZARKO_HOST_FLAGS, root() / "host.c", root() / "host", ZARKO_PKG_CONFIG},
      {search});
  ASSERT_EQ(built.exit_code, 0) << built.output;

  const run_result ran =
      run({root() / "host"}, {"LD_LIBRARY_PATH=" + library.parent_path().string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(ran.output, "version 1 from " + library.string() + "\n");
}

}  // namespace
}  // namespace zarko::test
