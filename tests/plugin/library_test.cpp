// The shared library as it is shipped, with all its real parts, and the program that loads it.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <filesystem>
#include <sstream>

#include "testbed/session/process.h"
#include "tests/plugin/hosted.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;

// Path of the built library under the build tree. The tests open this file with nm, dlopen or the
// testbed loader, and pass it to zarko-host by name.
std::string library_path() { return build_path("lib/libzarko_client.so"); }

// A loopback address whose port comes from free_port(), so a connect meets a refusal rather than a
// slow timeout.
std::string refusing_target() { return "127.0.0.1:" + std::to_string(free_port()); }

// The EXPECT only records a failure and lets the function go on, so the loader's error text is
// reported before value() is asked of a result that may be empty.
testbed::plugin_library load() {
  std::string error;
  const auto library = testbed::load_plugin_library(library_path(), error);
  EXPECT_EQ(error, "");
  return library.value();
}

TEST(library, exports_its_entry_points_and_nothing_else) {
  // With just-symbols, nm prints bare names, which the stream iterator splits at white space. The
  // empty braces below stand for the end of the stream.
  std::istringstream listing{
      run({"nm", "--dynamic", "--defined-only", "--format=just-symbols", library_path()}).output};
  const std::vector<std::string> symbols{std::istream_iterator<std::string>{listing}, {}};
  std::vector<std::string> expected{"NebrixRMQPlugin_Init", "NebrixRMQPlugin_Init_Customized",
                                    "NebrixRMQPlugin_GetVersion", "NebrixRMQPlugin_Construct",
                                    "NebrixRMQPlugin_Exit"};
  // The virtual-channel interface, for plug-ins of the host application's own.
  for (const char* stem : {"register_connect_cback",
                           "unregister_connect_cback",
                           "open",
                           "open_reject",
                           "close",
                           "send_dgram",
                           "send",
                           "recv_dgram",
                           "recv",
                           "get_num_rx_dgrams",
                           "get_num_rx_bytes",
                           "get_info",
                           "get_connect_state",
                           "get_state_by_name",
                           "get_max_dgram_size",
                           "log_msg",
                           "get_rx_event_name",
                           "set_priority",
                           "get_uchan_handle",
                           "get_max_udgram_size",
                           "send_udgram",
                           "recv_udgram",
                           "get_num_rx_udgrams",
                           "get_udgram_info",
                           "set_uchan_priority",
                           "get_uchan_rx_event_name"}) {
    // The stem "open" gives zarko_vchan_open. With the five entry points above, the 26 stems make
    // 31 names.
    expected.push_back(std::string{"zarko_vchan_"} + stem);
  }
  // Order does not count, but an extra symbol fails as surely as a missing one. A helper that
  // leaks out of the library shows up here, and a new export has to be added to the list.
  EXPECT_THAT(symbols, testing::UnorderedElementsAreArray(expected));
}

// A host's build may hold to C99, or be C++.
TEST(library, has_headers_that_are_plain_c) {
  write_file(root() / "host.c", "#include <zarko/rmq_plugin.h>\n#include <zarko/vchan.h>\n");
  for (const std::string language : {"-std=c99", "-std=c11", "-std=c++17"}) {
    SCOPED_TRACE(language);
    // The file is named host.c, so cc would take it for C and -std=c++17 would not fit. The -x
    // option acts on the files that follow it and therefore goes in before the file name.
    const std::vector<std::string> as_cxx{"-x", "c++"};
    std::vector<std::string> command{"cc"};
    if (language.starts_with("-std=c++"))
      command.insert(command.end(), as_cxx.begin(), as_cxx.end());
    // The list needs one element type, hence c_str() beside the literals. -I stays last because
    // the next argument pushed is its folder.
    for (const std::string flag : {language.c_str(), "-pedantic-errors", "-Wall", "-Wextra",
                                   "-Werror", "-fsyntax-only", "-I"}) {
      command.push_back(flag);
    }
    command.push_back(source_path("include"));
    command.push_back(root() / "host.c");
    const run_result compiled = run(command);
    EXPECT_EQ(compiled.exit_code, 0) << compiled.output;
  }
}

TEST(library, stays_mapped_after_dlclose) {
  // This drops the one reference just taken, which would normally unmap the library.
  dlclose(dlopen(library_path().c_str(), RTLD_NOW));
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is still in the process, so
  // a non-null result means that it outlived its last dlclose.
  EXPECT_NE(dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(library, reports_a_refused_connection_and_cannot_be_constructed_again) {
  const testbed::plugin_library library = load();
  EXPECT_EQ(library.get_version(), 1u);
  {
    // The inner block ends this host's life before the last check, so that check meets a library
    // whose first host has already gone.
    testbed::host_application host{{.library = library}};
    ASSERT_TRUE(host.constructed());
    // The second round shows that a refused connection leaves the plug-in able to try again and to
    // report again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      host.connect(refusing_target());
      EXPECT_EQ(host.next_result(), (connect_result{false, RMQCONNECT_CONNECTION_LOST}));
    }
    host.connect(refusing_target());  // and exit in the middle of it
  }
  // One construction per process: the second is refused even though the first host was torn down.
  EXPECT_FALSE(testbed::host_application{{.library = library}}.constructed());
}

TEST(library, a_bad_cipher_list_fails_the_construction) {
  // The settings are written before the library is loaded, so they are in place when construction
  // reads them. An unusable list stops the construction instead of giving way to a default.
  write_settings("zarko.ssl_cipher_list = \"NO-SUCH-CIPHER\"\n");
  EXPECT_FALSE(testbed::host_application{{.library = load()}}.constructed());
}

// What the library's own event log holds, in the temporary folder that it shares with the test.
std::string library_log() {
  // Joins all matching logs in whatever order the folder lists them, so look for text within one
  // message and not for an order across files.
  std::string text;
  const std::filesystem::path folder = zuvo_util_get_folder_file_path(FOLDER_TEMP, "").value();
  for (const auto& entry : std::filesystem::directory_iterator{folder}) {
    if (entry.path().filename().string().starts_with("zarko_client_")) {
      text += read_file(entry.path());
    }
  }
  return text;
}

// Debian ships no FIPS provider: there FIPS mode cannot be switched on, and the plug-in does not
// start rather than run without it.
TEST(library, fips_mode_without_its_provider_fails_the_construction) {
  // A null context is OpenSSL's default one, and the final 1 keeps the fallback providers
  // available, so a probe that fails does not take the default algorithms away from the rest of
  // the process.
  if (OSSL_PROVIDER* fips = OSSL_PROVIDER_try_load(nullptr, "fips", 1)) {
    OSSL_PROVIDER_unload(fips);
    GTEST_SKIP() << "this machine has a FIPS provider";
  }
  ERR_clear_error();  // the probe's failure, which is not the library's
  write_settings("zarko.enable_fips_mode = 1\n");
  EXPECT_FALSE(testbed::host_application{{.library = load()}}.constructed());
  // Construction can fail for other reasons, so the log has to name this one.
  EXPECT_THAT(library_log(),
              HasSubstr("Failed to enable the FIPS mode: OpenSSL FIPS_mode_set() failed!"));
}

TEST(zarko_host, names_the_result_and_fails_with_the_connect) {
  const std::string program = build_path("bin/zarko-host");
  const run_result refused = run({program, refusing_target(), "--headless"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.output, HasSubstr("connect: CONNECTION_LOST"));

  // The bracket is never closed, so the target cannot be parsed and the result is FAILURE, not the
  // CONNECTION_LOST of a refused port. The dummy SDL driver lets the program run without a
  // display.
  const run_result malformed =
      run({program, "[::1", "--library", library_path()}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(malformed.exit_code, 1);
  EXPECT_THAT(malformed.output, HasSubstr("connect: FAILURE"));

  // Exit code 1 stands for a run that failed, here at loading the library. Code 2 below is for a
  // command line that cannot be read, as "soon" is no number of seconds.
  EXPECT_EQ(run({program, "desk", "--library", "missing.so"}).exit_code, 1);
  EXPECT_EQ(run({program, "desk", "--seconds", "soon"}).exit_code, 2);
}

}  // namespace
}  // namespace zarko::test
