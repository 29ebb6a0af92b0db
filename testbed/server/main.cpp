// zarko-test-server: serves one session. Its first line of output is the target to connect to.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "runtime/event_log.h"
#include "testbed/encoder/desktop.h"
#include "testbed/relay/udp_relay.h"
#include "testbed/server/audio_source.h"
#include "testbed/server/desktop.h"
#include "testbed/server/input.h"
#include "testbed/server/server.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using namespace zarko;
using namespace zarko::testbed;

// Set by the signal handler and polled by serve(), which then leaves its loop in the ordinary way,
// so that destructors run.
std::atomic<bool> interrupted = false;

constexpr uint32_t relay_seed = 1;

// What ends the session: the client, or the server once the client has every pixel, and for
// `typed` once a key has been pressed too, whose mark the picture then holds.
enum class end_condition { closed, exact, typed };

// Filled in by the functions in known_options, one call for each option. The defaults describe a
// run with no options at all.
struct command_line {
  server_options server;
  std::optional<picture> image;
  std::optional<picture> next_image;  // shown once the condition holds for the first
  std::optional<impairment> network;  // none: no relay
  end_condition until = end_condition::closed;
  std::optional<std::chrono::seconds> within;  // for the condition of --until
  double tone_seconds = 0;
  bool announce_exact = false;
};

// The whole text must be the number: "5x" and an empty text are refused, and so is "nan", for
// which both comparisons are false.
double number_up_to(double most, const std::string& text) {
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc{} && end == text.data() + text.size() && number >= 0 && number <= most) {
    return number;
  }
  throw std::invalid_argument{"not a number from 0 to " + std::to_string(int(most)) + ": " + text};
}

picture picture_from(const std::string& path) {
  // An unreadable file is a runtime_error, so the program exits with 1 and without the usage text
  // that a bad option brings.
  std::optional<picture> image = read_png(path);
  if (!image) throw std::runtime_error{"cannot read the picture " + path};
  return std::move(*image);
}

void load_picture(command_line& line, const std::string& path) { line.image = picture_from(path); }

void load_next_picture(command_line& line, const std::string& path) {
  line.next_image = picture_from(path);
}

impairment& network_of(command_line& line) {
  // --loss and --delay change the same impairment, in either order. Either one brings in the
  // relay, even with a value of 0.
  return line.network ? *line.network : line.network.emplace();
}

void set_loss(command_line& line, const std::string& percent) {
  // A percentage becomes a fraction: 2.5 is stored as 0.025.
  network_of(line).loss = number_up_to(100, percent) / 100;
}

void set_delay(command_line& line, const std::string& ms) {
  // Fractions of a millisecond are dropped: 12.9 gives 12.
  network_of(line).delay = std::chrono::milliseconds{static_cast<int>(number_up_to(10'000, ms))};
}

void choose_end(command_line& line, const std::string& when) {
  static const std::map<std::string, end_condition> ends = {
      {"closed", end_condition::closed},
      {"exact", end_condition::exact},
      {"typed", end_condition::typed},
  };
  // Tested first so that the user reads which word was wrong, rather than the message of the
  // exception that at() would throw.
  if (!ends.contains(when)) throw std::invalid_argument{"no such end: " + when};
  line.until = ends.at(when);
}

void set_within(command_line& line, const std::string& seconds) {
  line.within = std::chrono::seconds{static_cast<int>(number_up_to(3600, seconds))};
}

void choose_announcement(command_line& line, const std::string& what) {
  if (what != "exact") throw std::invalid_argument{"nothing to announce: " + what};
  line.announce_exact = true;
}

void choose_tag(command_line& line, const std::string& name) {
  static const std::map<std::string, tag_kind> kinds = {
      {"session", tag_kind::session},
      {"legacy", tag_kind::legacy_session},
      {"plain", tag_kind::plain},
  };
  if (!kinds.contains(name)) throw std::invalid_argument{"no such kind of tag: " + name};
  line.server.tag = kinds.at(name);
}

void set_tone(command_line& line, const std::string& seconds) {
  line.tone_seconds = number_up_to(3600, seconds);
}

void add_setting(command_line& line, const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == assignment.npos) throw std::invalid_argument{"not KEY=VALUE: " + assignment};
  // The split is at the first equals sign, so a value may contain more of them: "a=b=c" sets a to
  // "b=c". A key given twice keeps its last value. Whether the key exists is found out only when
  // the stack starts.
  line.server.settings[assignment.substr(0, equals)] = assignment.substr(equals + 1);
}

// Each option takes exactly one value, which parse_command_line() relies on to step through the
// words in pairs. `apply` is a plain function pointer, so a lambda used here cannot capture.
struct option {
  const char* name;
  const char* value;
  const char* help;
  void (*apply)(command_line& line, const std::string& value);
};

// Both the parser and the usage text read this table, so a new option needs only an entry here.
constexpr option known_options[] = {
    {"--address", "ADDRESS", "the local address to serve on (127.0.0.1)",
     [](command_line& line, const std::string& value) { line.server.address = value; }},
    {"--tag", "session|legacy|plain", "the kind of tag to issue (session)", choose_tag},
    {"--set", "KEY=VALUE", "a configuration key, such as zarko.tcpport=4172", add_setting},
    {"--picture", "FILE.png", "what to show (a small desktop)", load_picture},
    {"--then", "FILE.png", "what to show once --until's condition holds, to hold it again",
     load_next_picture},
    {"--loss", "PERCENT", "of the media packets, each way, through a relay", set_loss},
    {"--delay", "MS", "of the media packets, each way, through a relay", set_delay},
    {"--tone", "SECONDS", "play 440 Hz on the left and 1 kHz on the right once connected",
     set_tone},
    {"--until", "closed|exact|typed",
     "exact: end the session once the client has every pixel; typed: once a key has been pressed too (closed)",
     choose_end},
    {"--within", "SECONDS",
     "give up on --until's condition after this long: end the session and fail (no limit)",
     set_within},
    {"--announce", "exact", "say \"exact\" once the client has every pixel", choose_announcement},
};

command_line parse_command_line(std::span<char*> words) {
  command_line line;
  for (size_t i = 0; i < words.size(); i += 2) {
    const std::string name = words[i];
    const auto known = std::ranges::find(known_options, name, &option::name);
    if (known == std::end(known_options)) throw std::invalid_argument{"unknown option " + name};
    // With an odd number of words, the last name has nothing after it.
    if (i + 1 == words.size()) throw std::invalid_argument{name + " needs a value"};
    known->apply(line, words[i + 1]);
  }
  return line;
}

void print_usage(FILE* to) {
  std::fputs(
      "usage: zarko-test-server [OPTION VALUE]...\n"
      "Serves one session. The first line of output is the target to connect to,\n"
      "ADDRESS:PORT;TAG; then come \"connected\" and \"ended: CAUSE\".\n",
      to);
  for (const option& known : known_options) {
    std::fprintf(to, "  %-10s %-22s %s\n", known.name, known.value, known.help);
  }
  std::fprintf(to, "  %-10s %-22s %s\n", "--help", "", "show this");
}

// What the relay did to each direction, as a line of output.
void print_relay_counts(const udp_relay& relay) {
  const auto share = [](const relay_counts& counts) {
    // A direction that carried nothing counts as 0% and avoids dividing by zero; 3 lost of 200
    // gives 1.5%.
    return counts.received == 0 ? 0.0 : 100.0 * double(counts.lost) / double(counts.received);
  };
  const relay_counts to_client = relay.counts(udp_relay::to_client);
  const relay_counts to_server = relay.counts(udp_relay::to_server);
  std::printf(
      "relay: lost %llu of %llu packets to the client (%.1f%%), %llu of %llu to the server (%.1f%%)\n",
      static_cast<unsigned long long>(to_client.lost),
      static_cast<unsigned long long>(to_client.received), share(to_client),
      static_cast<unsigned long long>(to_server.lost),
      static_cast<unsigned long long>(to_server.received), share(to_server));
}

// Fails when a session ended without having been active, or before the picture that it was to wait
// for.
int serve(command_line line) {
  const auto screen =
      std::make_shared<desktop>(line.image ? std::move(*line.image) : draw_desktop());
  line.server.parts.push_back(screen);
  const auto input = std::make_shared<remote_input>(screen);
  line.server.parts.push_back(input);
  const auto sound = std::make_shared<audio_source>();
  line.server.parts.push_back(sound);

  // Declared before the server so that it is destroyed after it: the server's options hold a plain
  // pointer to this relay.
  std::optional<udp_relay> relay;
  if (line.network) {
    relay.emplace(relay_seed, line.server.address).impair(*line.network);
    line.server.relay = &*relay;
  }
  test_server server{std::move(line.server)};
  std::printf("%s\n", server.target().c_str());
  // The time for --within runs from the moment the target is printed, not from the client's
  // connection. Without the option the limit is never reached.
  const steady_clock::time_point gives_up_at =
      line.within ? steady_clock::now() + *line.within : steady_clock::time_point::max();

  const bool awaits_picture = line.until != end_condition::closed || line.announce_exact;
  // The key is counted after its mark is drawn, so a picture found exact after it holds the mark.
  const auto condition_holds = [&] {
    // A limit of 0 ms only asks how things stand, so the loop below goes on watching for the end,
    // the deadline and signals.
    return (line.until != end_condition::typed || input->keys_pressed() > 0) &&
           screen->wait_until_exact(0ms);
  };
  bool active = false;
  bool exact = false;
  bool gave_up = false;
  const auto ending = [&](int status) {
    if (relay) print_relay_counts(*relay);
    return status;
  };
  while (!interrupted) {
    // This wait paces the loop: a signal or the deadline is noticed after about 100 ms at most,
    // while the end of the session wakes it at once.
    const auto end = server.wait_for_end(100ms);
    if (!active) {
      // Asked even when the session has just ended, since a session that was active stays so on
      // record. A very short one thus still prints "connected" before "ended".
      active = server.wait_for_active(0ms);
      if (active) {
        std::puts("connected");
        if (line.tone_seconds > 0) {
          // At 200 packets a second, 1.5 seconds of tone are 300 packets.
          sound->play({.packets = static_cast<uint32_t>(line.tone_seconds * 200)});  // 5 ms each
        }
      }
    }
    // The deadline is tested before the picture, so a picture completed in the round that finds
    // the time up no longer counts. line.within has a value here, because without it the deadline
    // cannot pass.
    if (line.until != end_condition::closed && !exact && !gave_up &&
        steady_clock::now() >= gives_up_at) {
      std::fprintf(
          stderr, "zarko-test-server: the client has not had %s within %d seconds\n",
          line.until == end_condition::typed ? "the whole picture and a key" : "the whole picture",
          static_cast<int>(line.within->count()));
      // Keeps the message and the disconnect from being repeated while the loop waits for the
      // session's end.
      gave_up = true;
      // With no session there is no end to wait for, so the program fails straight away.
      if (!active) return ending(1);
      server.disconnect();
    }
    if (awaits_picture && !exact && !gave_up && condition_holds()) {
      if (line.next_image) {
        // Taking the second picture out makes the next success the final one. For `typed`, the key
        // already pressed still counts, and the deadline is not extended.
        screen->show(std::move(*std::exchange(line.next_image, std::nullopt)));
      } else {
        exact = true;
        if (line.announce_exact) std::puts("exact");
        // With --announce alone, the session goes on until the client closes it.
        if (line.until != end_condition::closed) server.disconnect();
      }
    }
    // `end` was read at the top of the round, so a disconnect made just above is seen in a later
    // one.
    if (!end) continue;
    std::printf("ended: %s\n", disconnect_cause_name(end->cause));
    // A client that leaves before the picture is exact fails an `exact` or `typed` run, but passes
    // a `closed` one as long as it had been active.
    return ending(active && (exact || line.until == end_condition::closed) ? 0 : 1);
  }
  // Reached only after a signal. That is a success unless --until was still waiting for its
  // picture; the server's destructor then closes a session that is still active.
  return ending(line.until != end_condition::closed && !exact ? 1 : 0);
}

// Whatever ends the program, the log is closed first, so that its last lines, which say why it
// failed, reach the file.
int serve_and_close_log(std::span<char*> words) {
  // Outside the try block, so it is destroyed last: serve() has by then taken down its server, and
  // any error has been printed.
  const struct log_closer {
    ~log_closer() { zuvo_event_close(); }
  } closer;
  try {
    return serve(parse_command_line(words));
  } catch (const std::invalid_argument& error) {
    // This handler must precede the general one, which would also match. It also catches the
    // desktop's refusal of a picture with a side over 4096 pixels.
    std::fprintf(stderr, "zarko-test-server: %s\n", error.what());
    print_usage(stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarko-test-server: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Output to a pipe would otherwise be held back in a buffer, and a caller waiting for the target
  // would not see it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { interrupted = true; });
  std::signal(SIGPIPE, SIG_IGN);  // a caller may read the target and no more
  const std::span<char*> words{argv + 1, argv + argc};
  // Looked for before parsing, so --help works even among options that would be refused.
  if (std::ranges::any_of(words, [](std::string_view word) { return word == "--help"; })) {
    print_usage(stdout);
    return 0;
  }
  return serve_and_close_log(words);
}
