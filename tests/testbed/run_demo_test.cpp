// What ./run demo tells its user, with two small scripts in place of the test server and the host,
// and a cmake that has nothing to build: the host's lines whenever the demo fails, whichever of the
// two failed, and the files that the host's log of this run says it refused or could not open.
#include <filesystem>

#include "testbed/session/process.h"

namespace zarko::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr const char* host_lines =
    "connect: SUCCESS\nsession ended: SERVER_DISCONNECTED_ADMIN_LOGOUT";
constexpr const char* refused_line =
    "windows_audio_open: cannot open /nowhere/playback.pcm: No such file or directory";

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// A checkout with ./run, an empty list of packages and a configured build of the two programs.
// The server runs until it is stopped and then ends with SERVER_STATUS. The host writes its lines
// and a log of a new name for each run, as the client's are, from STAND_INS, and ends with
// HOST_STATUS.
fs::path make_checkout() {
  fs::path checkout = root() / "checkout";
  fs::create_directories(checkout / "cmake");
  fs::copy_file(source_path("run"), checkout / "run");
  write_file(checkout / "cmake/packages.txt", "");
  write_file(checkout / "build/release/build.ninja", "");
  write_script(checkout / "build/release/bin/zarko-test-server",
               "trap 'kill $!; exit $SERVER_STATUS' TERM\n"
               "echo 'localhost;pri0'\n"
               "sleep 1000 & wait $!\n");
  write_file(root() / "host_lines", std::string{host_lines} + "\n");
  write_file(root() / "host_log",
             "2026-12-30T11:57:08.521+00:00> LVL:2 RC:   0          HDAOIP :Opening audio playback "
             "device\r\n2026-12-30T11:57:08.521+00:00> LVL:1 RC:-500          HDAOIP :" +
                 std::string{refused_line} + "\r\n");
  write_script(
      checkout / "build/release/bin/zarko-host",
      "read target\n"
      "cat \"$STAND_INS/host_lines\"\n"
      "mkdir -p \"$ZARKO_ROOT/tmp\"\n"
      "cp \"$STAND_INS/host_log\" \"$(mktemp \"$ZARKO_ROOT/tmp/zarko_client_XXXXXX.txt\")\"\n"
      "exit $HOST_STATUS\n");
  write_script(root() / "tools/cmake", "exit 0\n");
  return checkout;
}

TEST(run_demo, the_host_s_lines_show_on_every_failure_and_its_refusals_on_every_run) {
  const fs::path checkout = make_checkout();
  const struct {
    int host_status;
    int server_status;
    int demo_status;
  } cases[] = {
      {0, 0, 0},
      {0, 1, 1},  // the picture was not exact in time, or the server failed otherwise
      {3, 0, 3},  // the host failed
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(testing::Message()
                 << "host " << tried.host_status << ", server " << tried.server_status);
    const run_result demo =
        run({"sh", "-c", "exec \"$0\" demo --screenshot \"$1\" 2>&1", (checkout / "run").string(),
             (root() / "shot.png").string()},
            {"PATH=" + (root() / "tools").string() + ":" + getenv("PATH"),
             "STAND_INS=" + root().string(), "HOST_STATUS=" + std::to_string(tried.host_status),
             "SERVER_STATUS=" + std::to_string(tried.server_status)});
    EXPECT_EQ(demo.exit_code, tried.demo_status) << demo.output;
    // Once, though the logs of the runs before say the same.
    const std::string refusal = std::string{"==> The host's log: "} + refused_line + "\n";
    EXPECT_THAT(demo.output, HasSubstr(refusal)) << demo.output;
    EXPECT_EQ(demo.output.find(refusal), demo.output.rfind(refusal)) << demo.output;
    EXPECT_THAT(demo.output, Not(HasSubstr("Opening audio playback device")));
    if (tried.demo_status == 0) {
      EXPECT_THAT(demo.output, Not(HasSubstr("session ended")));
    } else {
      EXPECT_THAT(demo.output, HasSubstr(std::string{host_lines} + "\n==> The demo failed"))
          << demo.output;
    }
  }
}

}  // namespace
}  // namespace zarko::test
