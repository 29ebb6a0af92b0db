/*
 * Starts child processes that exchange lines with the test over one two-way socket, and keeps the
 * register from which a fresh copy of the test program picks the function to run. start_peer
 * launches this same executable with "--peer" and a name, and run_peer looks that name up in the
 * child, among the functions that PEER added during static initialisation. When the test closes
 * its sending side, hear in the peer gives none, which is how a peer's loop learns that it should
 * finish.
 */
#include "testbed/session/process.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <utility>

#include "runtime/event_log.h"

namespace zarko::test {
namespace {

// A static inside a function, because PEER registers from static initialisers in other source
// files, which may run before a global map here would exist.
std::map<std::string, peer_function>& peers() {
  static std::map<std::string, peer_function> known;
  return known;
}

// The pointers borrow from texts, which must outlive them. The null at the end is what exec stops
// at.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> on_top_of_our_environment(std::vector<std::string> entries) {
  const size_t added = entries.size();
  for (char** ours = environ; *ours; ++ours) {
    const std::string_view entry = *ours;
    // The name keeps its '=', so a given "A=1" replaces our "A=2" but not our "AB=2".
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    const auto overrides = [&](const std::string& given) { return given.starts_with(name); };
    // Compares with the given entries only, not with those appended since. The span is made anew
    // each time because appending may move the vector's storage.
    if (std::ranges::none_of(std::span{entries}.first(added), overrides))
      entries.emplace_back(entry);
  }
  return entries;
}

void send_line(int channel, std::string_view line) {
  const std::string text = std::string{line} + '\n';
  // With the other end gone, the flag turns a fatal SIGPIPE into an error return.
  send(channel, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace

process::process(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment) {
  const std::vector<std::string> entries = on_top_of_our_environment(environment);
  const std::vector<char*> argv = c_strings(command);
  const std::vector<char*> envp = c_strings(entries);
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  // All strings and arrays are ready by now: in a process with several threads the child must not
  // allocate between fork and exec.
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The copies made by dup2 stay open across exec, while the two originals are closed by it.
    dup2(ends[1], STDIN_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // If we kept the child's end open, read would never report the end of its output.
  close(ends[1]);
  channel_ = ends[0];
}

process::process(process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      channel_(std::exchange(other.channel_, -1)),
      unread_(std::move(other.unread_)),
      exit_code_(other.exit_code_) {}

process::~process() {
  if (pid_ < 0) return;
  kill();
  wait();
  close(channel_);
}

void process::say(std::string_view line) { send_line(channel_, line); }

std::optional<std::string> process::hear(std::chrono::milliseconds limit) {
  while (unread_.find('\n') == std::string::npos) {
    pollfd readable{.fd = channel_, .events = POLLIN};
    if (poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char piece[4096];
    const ssize_t count = read(channel_, piece, sizeof piece);
    if (count <= 0 && unread_.empty()) return std::nullopt;
    // Ends an unfinished last line: output "abc" without a line break gives "abc", and the next
    // call gives none.
    unread_ += count > 0 ? std::string_view{piece, static_cast<size_t>(count)} : "\n";
  }
  std::string line = unread_.substr(0, unread_.find('\n'));
  unread_.erase(0, line.size() + 1);
  return line;
}

int process::wait(std::chrono::milliseconds limit) {
  // Closes only our sending side, so output that the child still has can be heard afterwards.
  shutdown(channel_, SHUT_WR);
  const auto ended = [this] {
    int status = 0;
    // waitpid reports an exit once only, so the code is kept for later calls. A child killed by
    // SIGKILL gives 128 + 9 = 137.
    if (!exit_code_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_code_.has_value();
  };
  return wait_until(ended, limit) ? *exit_code_ : -1;
}

void process::kill(int signal) {
  // After the child has been waited for, its number may belong to another process.
  if (!exit_code_) ::kill(pid_, signal);
}

run_result run(const std::vector<std::string>& command,
               const std::vector<std::string>& environment) {
  process child{command, environment};
  // Serves to close the child's input. The output is then read to its end before the real wait, as
  // a child that fills the socket could not exit.
  child.wait(0ms);
  std::string output;
  while (const auto line = child.hear(4 * patience)) output += *line + '\n';
  return {child.wait(), output};
}

process start_peer(const std::string& name, const std::vector<std::string>& args,
                   std::filesystem::path peer_root) {
  static int started = 0;
  // The counter runs across names: a "host" and then an "echo" get host-1 and echo-2.
  if (peer_root.empty()) peer_root = root() / (name + '-' + std::to_string(++started));
  std::filesystem::create_directories(peer_root);
  std::vector<std::string> command{std::filesystem::read_symlink("/proc/self/exe"), "--peer", name};
  command.insert(command.end(), args.begin(), args.end());
  return process{command, {"ZARKO_ROOT=" + peer_root.string()}};
}

// A peer's standard input is the two-way channel to the test; its output goes to the error stream.
void say(std::string_view line) { send_line(STDIN_FILENO, line); }

std::optional<std::string> hear() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

bool add_peer(const char* name, peer_function function) {
  return peers().emplace(name, function).second;
}

int run_peer(const std::string& name, const std::vector<std::string>& args) {
  testing::InitGoogleMock();
  // From here on printed output, GoogleTest's included, goes to the error stream and cannot mix
  // with the lines for the test, which use standard input.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  peers().at(name)(args);
  zuvo_event_close();
  return testing::UnitTest::GetInstance()->Failed() ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace zarko::test
