// Other processes of a test. The role flag is process-wide, so the two ends of a session need two.
//
//   PEER(echo) {                           // runs in a fresh copy of this test program
//     while (auto line = test::hear()) test::say(args[0] + *line);
//   }
//
//   TEST(example, echoes) {
//     test::process peer = test::start_peer("echo", {"> "});
//     peer.say("hello");
//     EXPECT_EQ(peer.hear(), "> hello");
//     EXPECT_EQ(peer.wait(), 0);           // not 0 if an EXPECT failed in the peer
//   }
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <charconv>
#include <optional>
#include <string>

#include "testbed/session/support.h"

#define PEER(name)                                                                     \
  static void peer_##name(const std::vector<std::string>& args);                       \
  static const bool peer_##name##_known = ::zarko::test::add_peer(#name, peer_##name); \
  static void peer_##name([[maybe_unused]] const std::vector<std::string>& args)

namespace zarko::test {

// A child whose standard input and output are ours. It is killed when this goes away, and when the
// thread that started it ends.
class process {
 public:
  // environment holds further "NAME=value" entries. The child shares our ZARKO_ROOT unless one
  // of them gives it another.
  explicit process(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment = {});
  process(process&& other) noexcept;
  ~process();

  void say(std::string_view line);

  // The next line, or none at the end of its output or of the time.
  std::optional<std::string> hear(std::chrono::milliseconds limit = patience);

  // Ends its input and waits: the exit code, 128 + the signal, or -1 if it is still running.
  int wait(std::chrono::milliseconds limit = patience);

  void kill(int signal = SIGKILL);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
  std::string unread_;
  std::optional<int> exit_code_;
};

struct run_result {
  int exit_code;
  std::string output;
};

run_result run(const std::vector<std::string>& command,
               const std::vector<std::string>& environment = {});

// A peer has a ZARKO_ROOT of its own, inside ours, unless it is given one.
process start_peer(const std::string& name, const std::vector<std::string>& args = {},
                   std::filesystem::path peer_root = {});

// In a peer: lines to and from the test. say may be called from any thread.
void say(std::string_view line);
std::optional<std::string> hear();

// A line that is a whole number, as a peer says one; none for no line or for anything else.
template <typename Number>
std::optional<Number> number_in(const std::optional<std::string>& line) {
  Number number = 0;
  if (!line) return std::nullopt;
  const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), number);
  if (error != std::errc{} || end != line->data() + line->size()) return std::nullopt;
  return number;
}

using peer_function = void (*)(const std::vector<std::string>&);
bool add_peer(const char* name, peer_function function);

// The whole of a peer process, for a program's main: runs the named PEER with its output on the
// error stream, and gives the exit code, a failure if an expectation failed in it.
int run_peer(const std::string& name, const std::vector<std::string>& args);

}  // namespace zarko::test
