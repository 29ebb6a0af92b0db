// zarko-test-server: serves one session. Its first line of output is the target to connect to.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "testbed/server/server.h"

namespace {

using namespace std::chrono_literals;
using namespace zarko;
using namespace zarko::testbed;

std::atomic<bool> interrupted = false;

void choose_tag(server_options& options, const std::string& name) {
  static const std::map<std::string, tag_kind> kinds = {
      {"session", tag_kind::session},
      {"legacy", tag_kind::legacy_session},
      {"plain", tag_kind::plain},
  };
  if (!kinds.contains(name)) throw std::invalid_argument{"no such kind of tag: " + name};
  options.tag = kinds.at(name);
}

void add_setting(server_options& options, const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == assignment.npos) throw std::invalid_argument{"not KEY=VALUE: " + assignment};
  options.settings[assignment.substr(0, equals)] = assignment.substr(equals + 1);
}

struct option {
  const char* name;
  const char* value;
  const char* help;
  void (*apply)(server_options& options, const std::string& value);
};

constexpr option known_options[] = {
    {"--address", "ADDRESS", "the local address to serve on (127.0.0.1)",
     [](server_options& options, const std::string& value) { options.address = value; }},
    {"--tag", "session|legacy|plain", "the kind of tag to issue (session)", choose_tag},
    {"--set", "KEY=VALUE", "a configuration key, such as zarko.tcpport=4172", add_setting},
};

server_options parse_command_line(std::span<char*> words) {
  server_options options;
  for (size_t i = 0; i < words.size(); i += 2) {
    const std::string name = words[i];
    const auto known = std::ranges::find(known_options, name, &option::name);
    if (known == std::end(known_options)) throw std::invalid_argument{"unknown option " + name};
    if (i + 1 == words.size()) throw std::invalid_argument{name + " needs a value"};
    known->apply(options, words[i + 1]);
  }
  return options;
}

void print_usage() {
  std::fputs("usage: zarko-test-server [OPTION VALUE]...\n", stderr);
  for (const option& known : known_options) {
    std::fprintf(stderr, "  %-10s %-22s %s\n", known.name, known.value, known.help);
  }
}

// Fails when a session ended without having been active.
int serve(server_options options) {
  test_server server{std::move(options)};
  std::printf("%s\n", server.target().c_str());

  bool active = false;
  while (!interrupted) {
    const auto end = server.wait_for_end(100ms);
    if (!active && (active = server.wait_for_active(0ms))) std::puts("connected");
    if (!end) continue;
    std::printf("ended: %s\n", disconnect_cause_name(end->cause));
    return active ? 0 : 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { interrupted = true; });
  std::signal(SIGPIPE, SIG_IGN);  // a caller may read the target and no more
  try {
    return serve(parse_command_line({argv + 1, argv + argc}));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "zarko-test-server: %s\n", error.what());
    print_usage();
    return 2;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "zarko-test-server: %s\n", error.what());
    return 1;
  }
}
