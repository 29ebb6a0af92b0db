// zarko-host: a host application for the plug-in. It connects to one target and shows its desktop
// until the session ends, the window is closed, the time is up or it is interrupted.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <span>
#include <string_view>

#include "testbed/host/host.h"
#include "testbed/host/window.h"

namespace {

using namespace zarko::testbed;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr auto interrupt_poll = 100ms;

constexpr const char* usage = R"(usage: zarko-host TARGET [options]
       zarko-host --can-show  succeeds if a window can be opened
  TARGET                 host[:port][;tag] or [address][:port][;tag]; or -, to read it from the
                         first line of standard input, which keeps the tag out of the process list
  --library FILE         the plug-in (default: this build's libzarko_client.so)
  --headless             no window
  --screenshot FILE.png  save the desktop on leaving
  --seconds N            leave that long after the session has become active
  --help                 show this
)";

struct command_line {
  bool help = false;
  std::string target;
  std::string library = default_library_path();
  bool headless = false;
  std::string screenshot;
  std::optional<std::chrono::seconds> stay;
};

// A command line, or what is wrong with it.
struct parsed {
  std::optional<command_line> line;
  std::string error;
};

parsed refused(std::string error) { return {std::nullopt, std::move(error)}; }

parsed parse(std::span<char*> words) {
  command_line line;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool takes_value = word == "--library" || word == "--screenshot" || word == "--seconds";
    if (takes_value && i + 1 == words.size()) return refused(std::string{word} + " needs a value");
    if (word == "--help" || word == "-h") {
      line.help = true;
    } else if (word == "--headless") {
      line.headless = true;
    } else if (word == "--library") {
      line.library = words[++i];
    } else if (word == "--screenshot") {
      line.screenshot = words[++i];
    } else if (word == "--seconds") {
      const std::string_view digits = words[++i];
      uint32_t seconds = 0;
      const auto [end, error] = std::from_chars(digits.begin(), digits.end(), seconds);
      if (error != std::errc{} || end != digits.end()) {
        return refused("--seconds takes a whole number, not '" + std::string{digits} + "'");
      }
      line.stay = std::chrono::seconds{seconds};
    } else if (word != "-" && word.starts_with('-')) {
      return refused("unknown option " + std::string{word});
    } else if (!line.target.empty()) {
      return refused("one target only, not also " + std::string{word});
    } else {
      line.target = word;
    }
  }
  if (line.target.empty() && !line.help) return refused("no target");
  return {line, {}};
}

// The longest target that the plug-in takes, and so the longest line that carries one.
constexpr size_t max_target_length = 256;

// A target on the command line can be read by every user of the machine, and a tag is a secret.
// The line is read no further than the longest target, and one that the plug-in would read
// otherwise than it stands, cut at a NUL byte, is refused. Gives what is wrong, or nothing.
std::optional<std::string> read_target_from_input(std::string& target) {
  std::string line;
  for (int byte = 0; (byte = std::cin.get()) != std::char_traits<char>::eof() && byte != '\n';) {
    line.push_back(static_cast<char>(byte));
    if (line.size() > max_target_length + 1) break;  // room for a carriage return
  }
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() > max_target_length) {
    return "the target on standard input is longer than " + std::to_string(max_target_length) +
           " characters";
  }
  if (line.find('\0') != line.npos) return "the target on standard input has a NUL byte";
  if (line.empty()) return "no target on standard input";
  target = line;
  return std::nullopt;
}

std::atomic<bool> interrupted = false;

void print(const char* what, connect_result result) {
  std::printf("%s: %s\n", what, rmq_connection_result_code_name(result.code));
  std::fflush(stdout);
}

// The next result; none if the user or the deadline comes first.
std::optional<connect_result> await_result(host_application& host, host_window* window,
                                           steady_clock::time_point deadline) {
  while (!interrupted && steady_clock::now() < deadline) {
    if (const auto result = host.next_result(window ? 0ms : interrupt_poll)) return result;
    if (window && !window->serve(host, interrupt_poll)) break;
  }
  return std::nullopt;
}

connect_result disconnect(host_application& host) {
  host.disconnect();
  host.run([] {});  // by now its result has been posted
  return host.state().results.back();
}

// With a window, the pointer is drawn where it was.
bool save_screenshot(const host_application& host, const host_window* window,
                     const std::string& path) {
  const host_state state = host.state();
  const picture screen = window ? window->screen_with_pointer(state) : state.screen;
  if (!screen.pixels.empty() && write_png(path, screen)) return true;
  std::fprintf(stderr, "zarko-host: cannot write %s%s\n", path.c_str(),
               screen.pixels.empty() ? ": no picture has come" : "");
  return false;
}

int run_session(const command_line& line, host_application& host, host_window* window) {
  constexpr auto never = steady_clock::time_point::max();
  host.call(&sZUVO_RMQ_PLUGIN_API::DAEnablePointerLocationUpdates);
  host.connect(line.target);
  const std::optional<connect_result> outcome = await_result(host, window, never);
  if (!outcome) {
    std::fputs("zarko-host: stopped while connecting\n", stderr);
    return exit_failed;
  }
  print("connect", *outcome);
  if (!outcome->connected) return exit_failed;

  const std::optional<connect_result> end =
      await_result(host, window, line.stay ? steady_clock::now() + *line.stay : never);
  print("session ended", end ? *end : disconnect(host));
  return line.screenshot.empty() || save_screenshot(host, window, line.screenshot) ? 0
                                                                                   : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc == 2 && std::string_view{argv[1]} == "--can-show") {
    return host_window::open("Zarko", error) ? 0 : exit_failed;
  }
  parsed words = parse({argv + 1, argv + argc});
  std::optional<command_line>& line = words.line;
  if (line && line->help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!line) {
    std::fprintf(stderr, "zarko-host: %s\n%s", words.error.c_str(), usage);
    return exit_usage;
  }
  if (line->target == "-") {
    if (const std::optional<std::string> wrong = read_target_from_input(line->target)) {
      std::fprintf(stderr, "zarko-host: %s\n", wrong->c_str());
      return exit_usage;
    }
  }
  const std::optional<plugin_library> library = load_plugin_library(line->library, error);
  if (!library) {
    std::fprintf(stderr, "zarko-host: %s\n", error.c_str());
    return exit_failed;
  }
  for (const int number : {SIGINT, SIGTERM}) std::signal(number, [](int) { interrupted = true; });

  // The tag is a secret, so the title leaves it out.
  const std::string title = "Zarko - " + line->target.substr(0, line->target.find(';'));
  const std::unique_ptr<host_window> window =
      line->headless ? nullptr : host_window::open(title, error);
  if (!window && !line->headless)
    std::fprintf(stderr, "zarko-host: going on without a window: %s\n", error.c_str());

  host_application host{{.library = *library, .on_change = window ? host_window::wake : nullptr}};
  if (!host.constructed()) {
    std::fputs("zarko-host: the plug-in did not start; its log says why\n", stderr);
    return exit_failed;
  }
  return run_session(*line, host, window.get());
}
