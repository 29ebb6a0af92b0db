// The command lines of the test bed's programs and of ./run: help, refusals that say what was
// wrong, and a target that zarko-host reads from its standard input, to keep the tag off its
// command line.
#include "testbed/certs/certs.h"
#include "testbed/session/process.h"
#include "tests/support/host_output.h"
#include "tests/support/sockets.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// With what it wrote on its error stream too.
run_result run_merged(const std::vector<std::string>& command,
                      const std::vector<std::string>& environment = {}) {
  std::vector<std::string> shell{"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  shell.insert(shell.end(), command.begin(), command.end());
  return run(shell, environment);
}

TEST(command_line, help_is_printed_and_succeeds) {
  for (const char* program : {"bin/zarko-host", "bin/zarko-test-server"}) {
    SCOPED_TRACE(program);
    // On the standard output alone, so that it can be paged.
    const run_result help = run({build_path(program), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.output, StartsWith("usage: "));
    EXPECT_THAT(help.output, HasSubstr("--help"));
  }
  EXPECT_THAT(run({build_path("bin/zarko-test-server"), "--help"}).output,
              HasSubstr("first line of output is the target"));
}

// ./run is copied where it finds nothing to build with, so a refusal that came too late would fail
// at once instead of building.
TEST(command_line, run_names_what_it_refuses_before_it_builds) {
  const std::filesystem::path script = root() / "run";
  std::filesystem::copy_file(source_path("run"), script);
  const struct {
    std::vector<std::string> words;
    const char* complaint;
  } cases[] = {
      {{"frobnicate"}, "no such command: 'frobnicate'"},
      {{"demo", "--loss", "150"}, "--loss takes a number from 0 to 100, not '150'"},
      {{"demo", "--loss", "a lot"}, "--loss takes a number from 0 to 100, not 'a lot'"},
      {{"demo", "--delay", "-5"}, "--delay takes a number from 0 to 10000, not '-5'"},
      {{"demo", "--delay", "10001"}, "--delay takes a number from 0 to 10000, not '10001'"},
      {{"demo", "--colour", "blue"}, "demo has no option '--colour'"},
      {{"demo", "--loss"}, "--loss needs a value"},
  };
  for (const auto& tried : cases) {
    std::vector<std::string> command{script};
    command.insert(command.end(), tried.words.begin(), tried.words.end());
    const run_result refused = run_merged(command);
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_THAT(refused.output, StartsWith(std::string{"./run: "} + tried.complaint))
        << refused.output;
    EXPECT_THAT(refused.output, Not(HasSubstr("==>")));
  }
}

// All that a host says of a session that the server ended: its connect line and its end line, in
// that order, with the plug-in's notice anywhere among them. The host leaves as soon as it hears
// of the end.
void expect_told_of_the_close(process& host) {
  EXPECT_THAT(host_lines_beside_the_notice(host),
              ElementsAre("connect: SUCCESS", "session ended: SERVER_DISCONNECTED_ADMIN_LOGOUT"));
}

// All that a program under that root has logged, with the given start of its log files' names.
std::string logs_of(const std::filesystem::path& program_root, std::string_view prefix) {
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(program_root / "tmp")) {
    if (file.path().filename().string().starts_with(prefix)) log += read_file(file.path());
  }
  return log;
}

TEST(command_line, zarko_host_takes_its_target_on_standard_input) {
  const std::string port = std::to_string(free_port());
  // The server ends the session once the picture is there: a host that left at once might go
  // before the server had seen the session active, which the server counts as a failure.
  process server{{build_path("bin/zarko-test-server"), "--until", "exact", "--set",
                  "zarko.tcpport=" + port, "--set", "zarko.udpport=" + port},
                 {"ZARKO_ROOT=" + (root() / "server").string()}};
  const std::string target = server.hear().value_or("");
  ASSERT_THAT(target, HasSubstr(";SCS1"));

  process host{{build_path("bin/zarko-host"), "-", "--headless"},
               {"ZARKO_ROOT=" + (root() / "host").string()}};
  host.say(target);
  EXPECT_EQ(server.hear(), "connected");
  EXPECT_THAT(server.hear().value_or(""), StartsWith("ended: "));
  EXPECT_EQ(server.wait(), 0);
  expect_told_of_the_close(host);
  EXPECT_EQ(host.wait(), 0);

  // Nothing to read is a mistake in the command line.
  const run_result nothing =
      run_merged({"sh", "-c", "exec \"$0\" - --headless </dev/null", build_path("bin/zarko-host")});
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_THAT(nothing.output, HasSubstr("no target on standard input"));
}

// Nobody presses a key, so the condition never holds: the server gives up on it in its time, ends
// the session and fails, and the host hears of the end.
TEST(command_line, zarko_test_server_gives_up_on_its_condition_within_its_time) {
  const std::string port = std::to_string(free_port());
  process server{{build_path("bin/zarko-test-server"), "--until", "typed", "--within", "5", "--set",
                  "zarko.tcpport=" + port, "--set", "zarko.udpport=" + port},
                 {"ZARKO_ROOT=" + (root() / "server").string()}};
  const std::string target = server.hear().value_or("");
  process host{{build_path("bin/zarko-host"), "-", "--headless"},
               {"ZARKO_ROOT=" + (root() / "host").string()}};
  host.say(target);
  EXPECT_EQ(server.hear(), "connected");
  EXPECT_THAT(server.hear().value_or(""), StartsWith("ended: "));
  EXPECT_EQ(server.wait(), 1);
  expect_told_of_the_close(host);
  EXPECT_EQ(host.wait(), 0);
}

// A host that leaves as soon as it hears that the server ended the session has asked for a
// disconnect while that end was on its way, and must not lose it. Many sessions side by side, so
// that the host's Exit meets the server's close at every point of its way down; each host still
// writes the notice, and its log gives the close, not a disconnect.
TEST(command_line, a_host_that_leaves_at_the_end_hears_why_the_server_ended_it) {
  constexpr int sessions = 4;
  struct pair {
    std::filesystem::path host_root;
    std::optional<process> server;
    std::optional<process> host;
  };
  std::vector<pair> pairs(sessions);
  for (int number = 0; number < sessions; ++number) {
    pair& each = pairs[number];
    const std::string port = std::to_string(free_port());
    each.host_root = root() / ("host-" + std::to_string(number));
    each.server.emplace(
        std::vector<std::string>{build_path("bin/zarko-test-server"), "--until", "exact", "--set",
                                 "zarko.tcpport=" + port, "--set", "zarko.udpport=" + port},
        std::vector<std::string>{"ZARKO_ROOT=" +
                                 (root() / ("server-" + std::to_string(number))).string()});
  }
  for (pair& each : pairs) {
    const std::string target = each.server->hear().value_or("");
    ASSERT_THAT(target, HasSubstr(";SCS1"));
    each.host.emplace(std::vector<std::string>{build_path("bin/zarko-host"), "-", "--headless"},
                      std::vector<std::string>{"ZARKO_ROOT=" + each.host_root.string()});
    each.host->say(target);
  }
  for (pair& each : pairs) {
    SCOPED_TRACE(each.host_root.filename().string());
    EXPECT_EQ(each.server->wait(), 0);
    expect_told_of_the_close(*each.host);
    EXPECT_EQ(each.host->wait(), 0);
    const std::string log = logs_of(each.host_root, "zarko_client_");
    EXPECT_NE(log.find("MGMT_SYS :Session closed remotely!\r\n"), log.npos);
    EXPECT_EQ(log.find("MGMT_SYS :DISCONNECTED\r\n"), log.npos);
  }
}

TEST(command_line, zarko_host_names_an_option_that_it_does_not_know) {
  const run_result unknown = run_merged({build_path("bin/zarko-host"), "x", "--frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_THAT(unknown.output, StartsWith("zarko-host: unknown option --frobnicate\nusage: "));
  const run_result valueless = run_merged({build_path("bin/zarko-host"), "x", "--seconds"});
  EXPECT_EQ(valueless.exit_code, 2);
  EXPECT_THAT(valueless.output, StartsWith("zarko-host: --seconds needs a value\n"));
}

// "127.0.0.1:PORT;pri0", as long as asked: the port is written with leading zeros.
std::string target_of_length(uint16_t port, size_t length) {
  const std::string host = "127.0.0.1:";
  const std::string digits = std::to_string(port);
  const std::string tag = ";pri0";
  return host + std::string(length - host.size() - digits.size() - tag.size(), '0') + digits + tag;
}

// The longest target that the plug-in takes is 256 characters; one cut at a NUL byte would lose its
// tag. What is refused never reaches the network: the listener hears nothing.
TEST(command_line, zarko_host_reads_a_target_line_of_at_most_256_characters_and_no_nul) {
  test_socket listener{socket_type::tcp};
  listener.listen();
  const uint16_t port = listener.port();
  const std::string nul_line = "127.0.0.1:" + std::to_string(port) + std::string{'\0'} + ";pri0";
  const struct {
    const char* name;
    std::string line;
    const char* complaint;
  } refusals[] = {
      {"one too long", target_of_length(port, 257), "is longer than 256 characters"},
      {"one too long before a carriage return", target_of_length(port, 257) + "\r",
       "is longer than 256 characters"},
      {"cut at a NUL", nul_line, "has a NUL byte"},
  };
  for (const auto& refused : refusals) {
    SCOPED_TRACE(refused.name);
    write_file(root() / "line", refused.line + "\n");
    const run_result result = run_merged({"sh", "-c", "exec \"$0\" - --headless <\"$1\"",
                                          build_path("bin/zarko-host"), root() / "line"},
                                         {"ZARKO_ROOT=" + (root() / "host").string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output,
              std::string{"zarko-host: the target on standard input "} + refused.complaint + "\n");
  }
  // A line without an end is not read to its end.
  const run_result endless = run_merged(
      {"sh", "-c", "yes 1 | tr -d '\\n' | exec \"$0\" - --headless", build_path("bin/zarko-host")});
  EXPECT_EQ(endless.exit_code, 2);
  EXPECT_THAT(endless.output, HasSubstr("is longer than 256 characters"));
  EXPECT_FALSE(listener.readable(std::chrono::milliseconds{0}));

  // At the bound, with a carriage return too, the plug-in is given the target and connects to it.
  process host{{build_path("bin/zarko-host"), "-", "--headless"},
               {"ZARKO_ROOT=" + (root() / "host").string()}};
  host.say(target_of_length(port, 256) + "\r");
  EXPECT_TRUE(listener.readable(patience));
  host.kill();
}

// Every configuration source may hold a module's log level, and so may the test server's --set;
// a key that nothing knows is still refused.
TEST(command_line, zarko_test_server_sets_a_log_level_and_refuses_an_unknown_key) {
  const std::string port = std::to_string(free_port());
  const std::filesystem::path server_root = root() / "server";
  process server{{build_path("bin/zarko-test-server"), "--set", "zarko.tcpport=" + port, "--set",
                  "zarko.udpport=" + port, "--set", "zarko.zuvo_event_cat_mgmt_img.log_level=4"},
                 {"ZARKO_ROOT=" + server_root.string()}};
  EXPECT_THAT(server.hear().value_or(""), HasSubstr(";SCS1"));
  const auto logged = [&] {
    return logs_of(server_root, "").find("Setting log level for ZUVO_EVENT_CAT_MGMT_IMG to 4.") !=
           std::string::npos;
  };
  EXPECT_TRUE(wait_until(logged));

  const run_result refused =
      run_merged({build_path("bin/zarko-test-server"), "--set", "zarko.no_such_key=1"},
                 {"ZARKO_ROOT=" + (root() / "refused").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.output, HasSubstr("looking up the key zarko.no_such_key"));
}

// However the server ends, its log keeps its last lines. Here it refuses the one certificate that
// it could serve with, since the group may write its file, and fails; its log's writer is held
// until the program has said so on its error stream, so that a log left open would lose what was
// still to be written.
TEST(command_line, zarko_test_server_keeps_the_last_lines_of_its_log_when_it_fails) {
  const std::filesystem::path server_root = root() / "server";
  const testbed::identity own = testbed::make_certificate({.common_name = "zarko-default-sni"});
  const std::filesystem::path store = testbed::product_folder(server_root);
  testbed::add_to_store("MY", "own", own.certificate_pem() + own.key_pem(), store);
  const std::filesystem::path certificate = store / "certificates/MY/own.pem";
  std::filesystem::permissions(certificate, std::filesystem::perms{0664});

  const std::filesystem::path release = root() / "release";
  const std::string port = std::to_string(free_port());
  process server{
      {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", build_path("bin/zarko-test-server"), "--set",
       "zarko.ssl_cert_type=1", "--set", "zarko.tcpport=" + port, "--set", "zarko.udpport=" + port},
      {"ZARKO_ROOT=" + server_root.string(),
       "LD_PRELOAD=" + build_path("tests/preload/held_log.so").string(),
       "ZARKO_TEST_LOG_RELEASE=" + release.string(), "ASAN_OPTIONS=verify_asan_link_order=0"}};
  EXPECT_EQ(server.hear(),
            "zarko-test-server: choosing the server's certificate failed with status -500");
  write_file(release, "");
  EXPECT_EQ(server.wait(), 1);

  const std::string log = logs_of(server_root, "zarko_server_");
  EXPECT_THAT(log,
              HasSubstr("refused " + certificate.string() +
                        ": its permissions 0664 are too open; only its owner may write to it"));
  EXPECT_THAT(
      log, EndsWith("zuvo_certificate_setup_server_ssl_certificate_and_keys failed: err=-500\r\n"));
}

}  // namespace
}  // namespace zarko::test
